#include "common/child_process.h"

#include "common/thread.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vx {

Result<std::string, ChildError> PipeReader::read_to_end() {
    std::string text;
    char buffer[4096];
    for (;;) {
        auto got = VX_TRY(read(buffer, sizeof buffer));
        if (got == 0) return text;
        text.append(buffer, got);
    }
}

namespace {

// The two streams of a run, each filled by its own reader thread. Shared with the readers, so a
// reader that a left-behind grandchild keeps blocked can be let go.
struct Collected {
    std::mutex mutex;
    std::condition_variable done;
    std::string text[2];
    int readers_left = 2;
};

// How long a run that hit its time limit waits for its readers after the kill.
constexpr std::chrono::milliseconds reader_drain{1000};
constexpr std::chrono::milliseconds exit_poll{10};

}  // namespace

Result<ChildOutput, ChildError> run_collecting(ChildOptions options,
                                               std::optional<std::chrono::milliseconds> time_limit) {
    options.stdin_mode = Stdio::Null;
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    auto child = VX_TRY(ChildProcess::spawn(options));
    auto collected = std::make_shared<Collected>();

    // Reading errors only shorten the collected text; the exit is what ends the run.
    std::vector<Thread> readers;
    const char* names[2] = {"vx-child-stdout", "vx-child-stderr"};
    for (int stream = 0; stream < 2; ++stream) {
        auto pipe = std::make_shared<PipeReader>(stream == 0 ? child.take_stdout() : child.take_stderr());
        auto reader = spawn_thread(names[stream], [collected, pipe, stream] {
            std::string text = pipe->read_to_end().value_or(std::string());
            pipe->close();
            std::lock_guard<std::mutex> lock(collected->mutex);
            collected->text[stream] = std::move(text);
            --collected->readers_left;
            collected->done.notify_all();
        });
        if (!reader) {
            (void)child.kill();  // the spawn failure is the one reported; the kill is best effort
            (void)child.wait();
            // The child is gone, so a reader already started ends by itself.
            for (Thread& started : readers) started.detach();
            return fail(ChildError{"failed to spawn thread: " + reader.error().message});
        }
        readers.push_back(std::move(*reader));
    }

    ChildOutput output;
    bool timed_out = false;
    if (!time_limit) {
        auto code = child.wait();
        // A reader that ended by an exception has logged it; its text is only short, as with a
        // reading error.
        for (Thread& reader : readers) (void)reader.join();
        if (!code) return fail(code.error());
        output.exit_code = *code;
    } else {
        const auto deadline = std::chrono::steady_clock::now() + *time_limit;
        for (;;) {
            auto state = child.try_wait();
            if (!state) {
                (void)child.kill();  // the failed wait is the one reported; the kill is best effort
                (void)child.wait();
                for (Thread& reader : readers) reader.detach();
                return fail(state.error());
            }
            if (state->has_value()) {
                output.exit_code = **state;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                (void)child.kill();  // a child that already ended needs no kill; timed_out says what happened
                (void)child.wait();
                timed_out = true;
                break;
            }
            std::this_thread::sleep_for(exit_poll);
        }
        // A process the child left behind may hold its pipes open; the limit must still hold.
        std::unique_lock<std::mutex> lock(collected->mutex);
        const bool drained = collected->done.wait_until(
            lock, std::max(deadline, std::chrono::steady_clock::now()) + reader_drain,
            [&] { return collected->readers_left == 0; });
        lock.unlock();
        for (Thread& reader : readers) {
            if (drained)
                (void)reader.join();  // all of them ended normally: each counted itself out
            else
                reader.detach();
        }
        if (timed_out) return fail(ChildError{"timed out after " + std::to_string(time_limit->count()) + " ms"});
    }
    std::lock_guard<std::mutex> lock(collected->mutex);
    output.out = std::move(collected->text[0]);
    output.err = std::move(collected->text[1]);
    return output;
}

std::string quote_windows_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are escapes; double them and escape the quote itself.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    // Backslashes before the closing quote would escape it.
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    std::string line = quote_windows_argument(program);
    for (const auto& arg : args) {
        line.push_back(' ');
        line += quote_windows_argument(arg);
    }
    return line;
}

}  // namespace vx
