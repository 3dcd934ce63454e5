// Runs the upload worker in a process of its own until its standard input ends (then stops it the
// orderly way) or until it is killed. A closed pipe works the same on Linux and Windows, where a
// console program has no signal to be asked to stop with.
//   vx_upload_worker_probe DB_PATH BACKEND_URL [TOKEN]
#include "common/log.h"
#include "common/shutdown_signal.h"
#include "upload/worker.h"

#include <cstdio>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DB_PATH BACKEND_URL [TOKEN]\n", argv[0]);
        return 2;
    }
    (void)vx::log::init_from_environment();  // the first call of main: no logger is installed yet

    std::optional<std::string> token;
    if (argc > 3) token = argv[3];
    vx::upload::UploadWorkerConfig config = vx::upload::default_worker_config();
    config.poll_interval = std::chrono::milliseconds(20);
    vx::ShutdownSender sender;
    // The token is asked for once per backend request: its debug line, with the log's own time,
    // marks when the worker's exchange begins (the create request, right after the claim).
    auto provider = [token] {
        vx::log::debug("vx_upload_worker_probe", "backend request");
        return token;
    };
    auto worker = vx::upload::spawn_upload_worker(argv[1], argv[2], provider, sender.subscribe(), std::move(config));
    if (!worker) {
        std::fprintf(stderr, "failed to spawn upload worker thread: %s\n", worker.error().message.c_str());
        return 1;
    }
    while (std::fgetc(stdin) != EOF) {
    }
    sender.send(true);
    return worker->join() ? 0 : 1;
}
