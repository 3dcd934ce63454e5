// Runs the upload worker in a process of its own until SIGTERM or SIGINT (then stops it the
// orderly way) or until it is killed.
//   vx_upload_worker_probe DB_PATH BACKEND_URL [TOKEN]
#include "common/log.h"
#include "common/shutdown_signal.h"
#include "upload/worker.h"

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DB_PATH BACKEND_URL [TOKEN]\n", argv[0]);
        return 2;
    }
    vx::log::init_from_environment();
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Blocked before the worker thread starts, so only sigwait below sees them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::optional<std::string> token;
    if (argc > 3) token = argv[3];
    vx::upload::UploadWorkerConfig config = vx::upload::default_worker_config();
    config.poll_interval = std::chrono::milliseconds(20);
    vx::ShutdownSender sender;
    auto worker = vx::upload::spawn_upload_worker(argv[1], argv[2], [token] { return token; }, sender.subscribe(),
                                                  std::move(config));
    if (!worker) {
        std::fprintf(stderr, "failed to spawn upload worker thread: %s\n", worker.error().message.c_str());
        return 1;
    }
    int sig = 0;
    sigwait(&stop, &sig);
    sender.send(true);
    return worker->join() ? 0 : 1;
}
