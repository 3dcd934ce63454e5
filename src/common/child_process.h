#pragma once

// Child processes for the helper programs (the encoder and its probe). Arguments travel as a
// vector, never through a shell. A child gets only the descriptors it is given and dies with the
// program: on Linux through a parent-death signal and close-on-exec descriptors, on Windows through
// a job object that kills it when our handle closes. No console window appears on Windows.
//
// A child started with OnParentDeath::TerminateThenKill is asked to end when the program dies, so
// that it can finish its output, and is killed if it is still there parent_death_grace later. On
// Linux its parent is then a small watcher process (a fork of the program that never execs): the
// watcher sends the one SIGTERM and the SIGKILL once a pipe from the program reaches its end, and
// should the watcher itself be killed, the child's parent-death SIGKILL follows. A parent-death
// SIGTERM straight from the program would not do: the kernel sends it again each time the child
// passes to another of the dying program's threads, and ffmpeg gives up its output at the fourth
// signal. Without pidfd support (Linux before 5.3) such a child is killed at once, as with
// OnParentDeath::Kill. Windows has no parent-death signal: the job object kills the child at once
// either way.
//
// On Linux every fork of an unwatched child happens on one long-lived thread of this layer (the
// parent-death signal follows the forking thread), so a process forked without exec, such as a
// fast-style death test, must not start children.

#include "common/native_handle.h"
#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

// What failed: the call and the system's text for its error, e.g. "pipe2: Too many open files". A
// program that could not be started, and a write to a child that has gone, read as the system's
// text alone ("No such file or directory", "Broken pipe").
struct ChildError {
    std::string message;
};

enum class Stdio : unsigned char { Null, Pipe };

// What happens to a child when the program dies without ending it.
enum class OnParentDeath : unsigned char {
    Kill,
    // Ask it to end, then kill it if it has not ended within parent_death_grace.
    TerminateThenKill,
};

inline constexpr std::chrono::milliseconds parent_death_grace{3000};

struct ChildOptions {
    // A bare name is looked up the way the system looks up programs (PATH).
    std::filesystem::path program;
    // UTF-8, without the program itself.
    std::vector<std::string> args;
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Null;
    Stdio stderr_mode = Stdio::Null;
    OnParentDeath on_parent_death = OnParentDeath::Kill;
};

// One end of a pipe to a child: a file descriptor on Linux, a HANDLE on Windows. Move-only; closes
// on destruction.
class PipeEnd {
public:
    PipeEnd() = default;
    explicit PipeEnd(std::intptr_t native) : m_handle(native) {}

    bool is_open() const { return m_handle.valid(); }
    void close() { m_handle.reset(); }
    std::intptr_t release() { return m_handle.release(); }

protected:
    NativeFile m_handle;
};

class PipeReader : public PipeEnd {
public:
    using PipeEnd::PipeEnd;
    // Up to `size` bytes; 0 at the end of the stream. Interrupted reads are retried.
    [[nodiscard]] Result<std::size_t, ChildError> read(char* buffer, std::size_t size);
    // Everything up to the end of the stream.
    [[nodiscard]] Result<std::string, ChildError> read_to_end();
};

class PipeWriter : public PipeEnd {
public:
    using PipeEnd::PipeEnd;
    // Writes all bytes; interrupted writes are retried. A reader that has gone is an error, never
    // a signal that ends the program.
    [[nodiscard]] Result<void, ChildError> write_all(std::string_view bytes);
};

class ChildProcess {
public:
    [[nodiscard]] static Result<ChildProcess, ChildError> spawn(const ChildOptions& options);

    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) noexcept = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed and reaped, so none outlives its owner.
    ~ChildProcess() = default;

    // Each pipe end can be taken once; afterwards (or without Stdio::Pipe) an empty end.
    PipeWriter take_stdin() { return std::move(m_stdin); }
    PipeReader take_stdout() { return std::move(m_stdout); }
    PipeReader take_stderr() { return std::move(m_stderr); }

    // Without waiting: the exit code once the child has exited (and is reaped), nothing while it
    // runs. A child ended by a signal reports 128 + the signal number.
    [[nodiscard]] Result<std::optional<int>, ChildError> try_wait();
    [[nodiscard]] Result<int, ChildError> wait();
    [[nodiscard]] Result<void, ChildError> kill();
    std::uint64_t id() const;

    struct Native;
    struct NativeDeleter {
        void operator()(Native* native) const;
    };

private:
    ChildProcess(std::unique_ptr<Native, NativeDeleter> native, PipeWriter in, PipeReader out, PipeReader err)
        : m_native(std::move(native)), m_stdin(std::move(in)), m_stdout(std::move(out)), m_stderr(std::move(err)) {}

    std::unique_ptr<Native, NativeDeleter> m_native;
    PipeWriter m_stdin;
    PipeReader m_stdout;
    PipeReader m_stderr;
};

struct ChildOutput {
    int exit_code = 0;
    std::string out;
    std::string err;
};

// Runs the program with no standard input and collects its standard output and error in full
// (read side by side, so neither pipe can fill up and stall the child) until it exits. With a time
// limit, a child still running when it passes is killed and the run fails with "timed out after
// {} ms"; the call then returns within about a second of the limit.
[[nodiscard]] Result<ChildOutput, ChildError> run_collecting(
    ChildOptions options, std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// One argument quoted so that the Windows C runtime's command-line parser gives it back unchanged.
std::string quote_windows_argument(std::string_view argument);
// The whole command line for CreateProcessW: the program, then each argument, quoted and joined by
// blanks.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace vx
