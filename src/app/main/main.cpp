#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

int main() {
    int status = 101;
    try {
        status = vx::app::run();
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
    } catch (...) {
        std::cerr << "fatal error" << std::endl;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Background threads may still run: end without static destructors.
    std::_Exit(status);
}
