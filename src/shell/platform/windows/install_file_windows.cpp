#ifndef _WIN32
#error "Windows back end"
#endif

#include "shell/updater.h"

#include "common/file_path.h"
#include "common/log.h"
#include "common/platform/windows/win_handles.h"
#include "common/system_error.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace vx::shell {
namespace {

// The whole buffer to a file that did not exist; the system's error code on failure.
DWORD write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    const WinHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return ::GetLastError();
    DWORD code = ERROR_SUCCESS;
    std::size_t done = 0;
    while (done < bytes.size() && code == ERROR_SUCCESS) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0)
            code = ::GetLastError();
        done += written;
    }
    if (code == ERROR_SUCCESS && !::FlushFileBuffers(file.get())) code = ::GetLastError();
    return code;
}

// Takes away an installer file that will not run. One that stays is only clutter in the temporary
// folder, and the update's own failure is what the page is told; the log says which file stayed.
void remove_installer(const std::filesystem::path& installer) {
    if (::DeleteFileW(installer.c_str())) return;
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return;  // the failed write never made it
    log::warn("vistrel_app_lib", "an update installer file stays behind",
              {{"path", path_to_utf8(installer)}, {"error", SystemError::windows("DeleteFileW", code).message()}});
}

std::filesystem::path temporary_folder() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0 || n >= buffer.size()) return {};
    buffer.resize(n);
    return std::filesystem::path(buffer);
}

}  // namespace

// The installer replaces the program's files itself, so nothing is asked of the program's folder.
Result<void, std::string> check_install_target(const std::filesystem::path&) { return {}; }

// The installer runs from a file of its own in the temporary folder (it keeps running after this
// program has ended, and the program's folder is what it replaces). It is started silently, with
// no console and no handle of ours, in the temporary folder, so it holds nothing of the program's;
// "/RELAUNCH" has it start the new program once it has installed it, since this one is gone by
// then. The file stays behind: it is still running when this program ends.
Result<HandOver, std::string> hand_over_update(const std::filesystem::path&, std::string_view bytes) {
    const auto folder = temporary_folder();
    if (folder.empty())
        return fail("cannot find the temporary folder for the update: " +
                    SystemError::windows("GetTempPathW", ::GetLastError()).message());
    std::filesystem::path installer;
    DWORD code = ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; attempt < 100 && (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS);
         ++attempt) {
        installer = folder / ("vistrel-update-" + std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(::GetTickCount64()) + "-" + std::to_string(attempt) + ".exe");
        code = write_new_file(installer, bytes);
        if (code != ERROR_SUCCESS && code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
            remove_installer(installer);
    }
    if (code != ERROR_SUCCESS)
        return fail("cannot write the update's installer: " + SystemError::windows({}, code).message());

    std::wstring command_line = L"\"" + installer.wstring() + L"\" /S /RELAUNCH";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    if (!::CreateProcessW(installer.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                          folder.c_str(), &startup, &process)) {
        code = ::GetLastError();
        remove_installer(installer);
        return fail("cannot start the update's installer: " + SystemError::windows("CreateProcessW", code).message());
    }
    // Nothing waits on the installer: its handles are closed at once.
    ProcessHandles::adopt(process);
    return HandOver::InstallerStarted;
}

}  // namespace vx::shell
