#ifndef _WIN32
#error "Win32 child processes are for Windows builds"
#endif

#include "common/child_process.h"
#include "common/system_error.h"
#include "common/utf8.h"

#include <windows.h>

namespace vx {

struct ChildProcess::Native {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    // Kills the child when this handle closes: when the owner drops it or the program ends.
    HANDLE job = nullptr;
    DWORD pid = 0;
    bool reaped = false;
};

namespace {

ChildError last_error(const char* call) { return ChildError{SystemError::windows(call, GetLastError()).text()}; }

HANDLE as_handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

void close_handle(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

std::wstring to_wide(std::string_view text) {
    const std::u16string wide = utf8_to_utf16(text);
    return std::wstring(wide.begin(), wide.end());
}

}  // namespace

void ChildProcess::NativeDeleter::operator()(Native* native) const {
    if (native->process != nullptr && !native->reaped) {
        TerminateProcess(native->process, 1);
        WaitForSingleObject(native->process, INFINITE);
    }
    close_handle(native->thread);
    close_handle(native->process);
    close_handle(native->job);
    delete native;
}

Result<ChildProcess, ChildError> ChildProcess::spawn(const ChildOptions& options) {
    // Each child end is inheritable; our ends are not. The handle list below limits inheritance
    // to these three, so a child started at the same time elsewhere cannot keep our pipes open.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE parent_end[3] = {nullptr, nullptr, nullptr};
    HANDLE child_end[3] = {nullptr, nullptr, nullptr};
    auto close_all = [&] {
        for (int i = 0; i < 3; ++i) {
            close_handle(parent_end[i]);
            close_handle(child_end[i]);
        }
    };
    const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == Stdio::Pipe) {
            HANDLE read_end = nullptr, write_end = nullptr;
            if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
                auto error = last_error("CreatePipe");
                close_all();
                return fail(error);
            }
            parent_end[i] = i == 0 ? write_end : read_end;
            child_end[i] = i == 0 ? read_end : write_end;
            SetHandleInformation(parent_end[i], HANDLE_FLAG_INHERIT, 0);
        } else {
            child_end[i] = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, OPEN_EXISTING, 0, nullptr);
            if (child_end[i] == INVALID_HANDLE_VALUE) {
                child_end[i] = nullptr;
                auto error = last_error("CreateFileW(NUL)");
                close_all();
                return fail(error);
            }
        }
    }

    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_storage(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
        auto error = last_error("InitializeProcThreadAttributeList");
        close_all();
        return fail(error);
    }
    struct AttributeListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListGuard() { DeleteProcThreadAttributeList(list); }
    } attribute_guard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, child_end, sizeof child_end,
                                   nullptr, nullptr)) {
        auto error = last_error("UpdateProcThreadAttribute");
        close_all();
        return fail(error);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_end[0];
    startup.StartupInfo.hStdOutput = child_end[1];
    startup.StartupInfo.hStdError = child_end[2];
    startup.lpAttributeList = attributes;

    // A bare program name is searched for by CreateProcessW itself (application folder, system
    // folders, PATH; ".exe" appended).
    const std::u8string program_u8 = options.program.u8string();
    const std::string program(program_u8.begin(), program_u8.end());
    std::wstring command_line = to_wide(windows_command_line(program, options.args));
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so no instant of it runs outside.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
        auto error = ChildError{SystemError::windows("CreateProcessW", GetLastError()).message()};
        close_all();
        return fail(error);
    }
    for (HANDLE& handle : child_end) close_handle(handle);

    std::unique_ptr<Native, NativeDeleter> native(
        new Native{info.hProcess, info.hThread, nullptr, info.dwProcessId, false});
    native->job = CreateJobObjectW(nullptr, nullptr);
    if (native->job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        // Without the job the child still runs; it only loses the kill-on-exit guarantee, which a
        // program that itself runs in a restrictive job cannot have.
        if (!SetInformationJobObject(native->job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
            !AssignProcessToJobObject(native->job, native->process)) {
            close_handle(native->job);
        }
    }
    ResumeThread(native->thread);

    PipeWriter in(reinterpret_cast<std::intptr_t>(parent_end[0] ? parent_end[0] : INVALID_HANDLE_VALUE));
    PipeReader out(reinterpret_cast<std::intptr_t>(parent_end[1] ? parent_end[1] : INVALID_HANDLE_VALUE));
    PipeReader err(reinterpret_cast<std::intptr_t>(parent_end[2] ? parent_end[2] : INVALID_HANDLE_VALUE));
    return ChildProcess(std::move(native), std::move(in), std::move(out), std::move(err));
}

Result<std::optional<int>, ChildError> ChildProcess::try_wait() {
    if (!m_native || m_native->reaped) return fail(ChildError{"child already reaped"});
    const DWORD state = WaitForSingleObject(m_native->process, 0);
    if (state == WAIT_TIMEOUT) return std::optional<int>{};
    if (state != WAIT_OBJECT_0) return fail(last_error("WaitForSingleObject"));
    DWORD code = 0;
    if (!GetExitCodeProcess(m_native->process, &code)) return fail(last_error("GetExitCodeProcess"));
    m_native->reaped = true;
    return std::optional<int>{static_cast<int>(code)};
}

Result<int, ChildError> ChildProcess::wait() {
    if (!m_native || m_native->reaped) return fail(ChildError{"child already reaped"});
    if (WaitForSingleObject(m_native->process, INFINITE) != WAIT_OBJECT_0)
        return fail(last_error("WaitForSingleObject"));
    DWORD code = 0;
    if (!GetExitCodeProcess(m_native->process, &code)) return fail(last_error("GetExitCodeProcess"));
    m_native->reaped = true;
    return static_cast<int>(code);
}

Result<void, ChildError> ChildProcess::kill() {
    if (!m_native || m_native->reaped) return fail(ChildError{"child already reaped"});
    if (!TerminateProcess(m_native->process, 1)) return fail(last_error("TerminateProcess"));
    return {};
}

std::uint64_t ChildProcess::id() const { return m_native ? m_native->pid : 0; }

void PipeEnd::close() {
    if (m_native != invalid) CloseHandle(as_handle(m_native));
    m_native = invalid;
}

Result<std::size_t, ChildError> PipeReader::read(char* buffer, std::size_t size) {
    if (!is_open()) return fail(ChildError{"pipe closed"});
    DWORD got = 0;
    const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (!ReadFile(as_handle(m_native), buffer, want, &got, nullptr)) {
        // The writer closing its end is the end of the stream.
        if (GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
        return fail(last_error("ReadFile"));
    }
    return static_cast<std::size_t>(got);
}

Result<void, ChildError> PipeWriter::write_all(std::string_view bytes) {
    if (!is_open()) return fail(ChildError{"pipe closed"});
    while (!bytes.empty()) {
        DWORD put = 0;
        const DWORD want = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        if (!WriteFile(as_handle(m_native), bytes.data(), want, &put, nullptr)) return fail(last_error("WriteFile"));
        bytes.remove_prefix(put);
    }
    return {};
}

}  // namespace vx
