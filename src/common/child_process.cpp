#include "common/child_process.h"

#include "common/thread.h"

namespace vx {

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
    if (this != &other) {
        close();
        m_native = other.release();
    }
    return *this;
}

std::intptr_t PipeEnd::release() {
    const auto native = m_native;
    m_native = invalid;
    return native;
}

Result<std::string, ChildError> PipeReader::read_to_end() {
    std::string text;
    char buffer[4096];
    for (;;) {
        auto got = VX_TRY(read(buffer, sizeof buffer));
        if (got == 0) return text;
        text.append(buffer, got);
    }
}

Result<ChildOutput, ChildError> run_collecting(ChildOptions options) {
    options.stdin_mode = Stdio::Null;
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    auto child = VX_TRY(ChildProcess::spawn(options));
    PipeReader out = child.take_stdout();
    PipeReader err = child.take_stderr();

    ChildOutput output;
    // Reading errors only shorten the collected text; the exit is what ends the run.
    auto err_reader = spawn_thread("vx-child-stderr", [&] {
        if (auto text = err.read_to_end()) output.err = std::move(*text);
        err.close();
    });
    if (!err_reader) {
        (void)child.kill();
        return fail(ChildError{"failed to spawn thread: " + err_reader.error().message});
    }
    if (auto text = out.read_to_end()) output.out = std::move(*text);
    out.close();
    err_reader->join();
    output.exit_code = VX_TRY(child.wait());
    return output;
}

std::string quote_windows_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(argument);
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
