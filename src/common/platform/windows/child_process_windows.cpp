#ifndef _WIN32
#error "Win32 child processes are for Windows builds"
#endif

#include "common/child_process.h"

#include "common/platform/windows/win_handles.h"
#include "common/system_error.h"
#include "common/utf8.h"

#include <windows.h>

namespace vx {

struct ChildProcess::Native {
    // Kills the child when this handle closes: when the owner drops it or the program ends.
    WinHandle job;
    ProcessHandles handles;
    DWORD pid = 0;
    bool reaped = false;
};

namespace {

ChildError last_error(const char* call) { return ChildError{SystemError::windows(call, GetLastError()).text()}; }

HANDLE as_handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

std::wstring to_wide(std::string_view text) {
    const std::u16string wide = utf8_to_utf16(text);
    return std::wstring(wide.begin(), wide.end());
}

// An end for PipeEnd, which holds INVALID_HANDLE_VALUE for none.
std::intptr_t pipe_end(WinHandle& handle) {
    return reinterpret_cast<std::intptr_t>(handle ? handle.release() : INVALID_HANDLE_VALUE);
}

}  // namespace

void ChildProcess::NativeDeleter::operator()(Native* native) const {
    if (native->handles.process && !native->reaped) {
        TerminateProcess(native->handles.process.get(), 1);
        WaitForSingleObject(native->handles.process.get(), INFINITE);
    }
    delete native;
}

Result<ChildProcess, ChildError> ChildProcess::spawn(const ChildOptions& options) {
    // Each child end is inheritable; our ends are not. The handle list below limits inheritance
    // to these three, so a child started at the same time elsewhere cannot keep our pipes open.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    WinHandle parent_end[3];
    WinHandle child_end[3];
    const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == Stdio::Pipe) {
            HANDLE read_end = nullptr, write_end = nullptr;
            if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return fail(last_error("CreatePipe"));
            parent_end[i].reset(i == 0 ? write_end : read_end);
            child_end[i].reset(i == 0 ? read_end : write_end);
            // Our end inherited by a child would keep the pipe open after the child has gone.
            if (!SetHandleInformation(parent_end[i].get(), HANDLE_FLAG_INHERIT, 0))
                return fail(last_error("SetHandleInformation"));
        } else {
            child_end[i].reset(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           &inheritable, OPEN_EXISTING, 0, nullptr));
            if (!child_end[i]) return fail(last_error("CreateFileW(NUL)"));
        }
    }
    // The attribute list points at this array until CreateProcessW has run.
    HANDLE inherited[3] = {child_end[0].get(), child_end[1].get(), child_end[2].get()};

    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_storage(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size))
        return fail(last_error("InitializeProcThreadAttributeList"));
    struct AttributeListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListGuard() { DeleteProcThreadAttributeList(list); }
    } attribute_guard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr))
        return fail(last_error("UpdateProcThreadAttribute"));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inherited[0];
    startup.StartupInfo.hStdOutput = inherited[1];
    startup.StartupInfo.hStdError = inherited[2];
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
                        &startup.StartupInfo, &info))
        return fail(ChildError{SystemError::windows("", GetLastError()).message()});
    for (WinHandle& handle : child_end) handle.reset();

    std::unique_ptr<Native, NativeDeleter> native(
        new Native{WinHandle(), ProcessHandles::adopt(info), info.dwProcessId, false});
    native->job.reset(CreateJobObjectW(nullptr, nullptr));
    if (native->job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        // Without the job the child still runs; it only loses the kill-on-exit guarantee, which a
        // program that itself runs in a restrictive job cannot have.
        if (!SetInformationJobObject(native->job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
            !AssignProcessToJobObject(native->job.get(), native->handles.process.get())) {
            native->job.reset();
        }
    }
    // A child that cannot be resumed never runs: dropping `native` ends it.
    if (ResumeThread(native->handles.thread.get()) == static_cast<DWORD>(-1)) return fail(last_error("ResumeThread"));

    PipeWriter in(pipe_end(parent_end[0]));
    PipeReader out(pipe_end(parent_end[1]));
    PipeReader err(pipe_end(parent_end[2]));
    return ChildProcess(std::move(native), std::move(in), std::move(out), std::move(err));
}

Result<std::optional<int>, ChildError> ChildProcess::try_wait() {
    if (!m_native || m_native->reaped) return fail(ChildError{"child already reaped"});
    const DWORD state = WaitForSingleObject(m_native->handles.process.get(), 0);
    if (state == WAIT_TIMEOUT) return std::optional<int>{};
    if (state != WAIT_OBJECT_0) return fail(last_error("WaitForSingleObject"));
    DWORD code = 0;
    if (!GetExitCodeProcess(m_native->handles.process.get(), &code)) return fail(last_error("GetExitCodeProcess"));
    m_native->reaped = true;
    return std::optional<int>{static_cast<int>(code)};
}

Result<int, ChildError> ChildProcess::wait() {
    if (!m_native || m_native->reaped) return fail(ChildError{"child already reaped"});
    if (WaitForSingleObject(m_native->handles.process.get(), INFINITE) != WAIT_OBJECT_0)
        return fail(last_error("WaitForSingleObject"));
    DWORD code = 0;
    if (!GetExitCodeProcess(m_native->handles.process.get(), &code)) return fail(last_error("GetExitCodeProcess"));
    m_native->reaped = true;
    return static_cast<int>(code);
}

Result<void, ChildError> ChildProcess::kill() {
    if (!m_native || m_native->reaped) return fail(ChildError{"child already reaped"});
    if (!TerminateProcess(m_native->handles.process.get(), 1)) return fail(last_error("TerminateProcess"));
    return {};
}

std::uint64_t ChildProcess::id() const { return m_native ? m_native->pid : 0; }

Result<std::size_t, ChildError> PipeReader::read(char* buffer, std::size_t size) {
    if (!is_open()) return fail(ChildError{"pipe closed"});
    DWORD got = 0;
    const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (!ReadFile(as_handle(m_handle.get()), buffer, want, &got, nullptr)) {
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
        if (!WriteFile(as_handle(m_handle.get()), bytes.data(), want, &put, nullptr))
            return fail(last_error("WriteFile"));
        bytes.remove_prefix(put);
    }
    return {};
}

}  // namespace vx
