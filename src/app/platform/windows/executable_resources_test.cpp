// The built program's own resources and subsystem, read back from the file through the system's
// resource and version API. VX_EXECUTABLE_UNDER_TEST names another copy to check (the installed
// one); by default the one this build made.
#include "common/child_process.h"
#include "common/testing/eventually.h"
#include "common/utf8.h"
#include "config/icon.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path executable_under_test() {
    const wchar_t* chosen = _wgetenv(L"VX_EXECUTABLE_UNDER_TEST");
    if (chosen != nullptr && chosen[0] != L'\0') return fs::path(chosen);
    return fs::u8path(VX_PROGRAM);
}

std::string narrow(const std::wstring& text) { return vx::utf16_to_utf8(std::u16string(text.begin(), text.end())); }

struct ResourceModule {
    HMODULE module = nullptr;
    explicit ResourceModule(const fs::path& path)
        : module(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~ResourceModule() {
        if (module != nullptr) FreeLibrary(module);
    }
    ResourceModule(const ResourceModule&) = delete;
    ResourceModule& operator=(const ResourceModule&) = delete;

    std::vector<std::uint8_t> bytes(LPCWSTR name, LPCWSTR type) const {
        HRSRC found = FindResourceW(module, name, type);
        if (found == nullptr) return {};
        HGLOBAL loaded = LoadResource(module, found);
        const auto* data = static_cast<const std::uint8_t*>(LockResource(loaded));
        if (data == nullptr) return {};
        return {data, data + SizeofResource(module, found)};
    }
};

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16); }
std::uint32_t be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

TEST(ExecutableResources, IsAWindowedProgram) {
    std::ifstream in(executable_under_test(), std::ios::binary);
    std::vector<std::uint8_t> head((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(head.size(), 0x200u) << executable_under_test();
    const std::uint32_t pe = le32(&head[0x3c]);
    ASSERT_LT(pe + 24 + 70, head.size());
    ASSERT_EQ(std::memcmp(&head[pe], "PE\0\0", 4), 0);
    // The optional header follows the 4-byte signature and the 20-byte file header; its
    // Subsystem field sits 68 bytes in.
    EXPECT_EQ(le16(&head[pe + 24 + 68]), IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST(ExecutableResources, VersionInformation) {
    const std::wstring path = executable_under_test().wstring();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u) << "no version information in " << narrow(path);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
    ASSERT_GE(fixed_size, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // 0.1.1.0
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    // One translation: language neutral, Unicode code page.
    WORD* translation = nullptr;
    UINT translation_size = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &translation_size));
    ASSERT_EQ(translation_size, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 1200);

    struct Field {
        const wchar_t* name;
        const char* value;
    };
    for (const Field& field :
         {Field{L"CompanyName", "zelvane"}, Field{L"FileDescription", "Zelvane"}, Field{L"ProductName", "Zelvane"},
          Field{L"FileVersion", "0.1.1-beta.8"}, Field{L"ProductVersion", "0.1.1-beta.8"}}) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\000004b0\\") + field.name;
        wchar_t* text = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&text), &length))
            << narrow(field.name);
        EXPECT_EQ(narrow(text), field.value) << narrow(field.name);
    }
}

// One group, 32512, of six 32-bit images in the order 32, 16, 24, 48, 64, 256; each is the
// product tile drawn at its size.
TEST(ExecutableResources, IconGroup) {
    ResourceModule file(executable_under_test());
    ASSERT_NE(file.module, nullptr) << GetLastError();
    auto group = file.bytes(MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_GE(group.size(), 6u);
    ASSERT_EQ(le16(&group[2]), 1);  // icons
    const int count = le16(&group[4]);
    const int expected[] = {32, 16, 24, 48, 64, 256};
    ASSERT_EQ(count, 6);
    ASSERT_EQ(group.size(), 6u + 14u * 6u);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* entry = &group[6 + 14 * static_cast<std::size_t>(i)];
        const int size = expected[i];
        SCOPED_TRACE(size);
        EXPECT_EQ(entry[0] == 0 ? 256 : entry[0], size);
        EXPECT_EQ(entry[1] == 0 ? 256 : entry[1], size);
        EXPECT_EQ(le16(entry + 6), 32);                                                    // bits a pixel
        auto image = file.bytes(MAKEINTRESOURCEW(le16(entry + 12)), MAKEINTRESOURCEW(3));  // RT_ICON
        ASSERT_EQ(image.size(), le32(entry + 8));
        ASSERT_GE(image.size(), 40u);
        if (image[0] == 0x89 && image[1] == 'P') {
            EXPECT_EQ(be32(&image[16]), static_cast<std::uint32_t>(size));  // IHDR width
            EXPECT_EQ(be32(&image[20]), static_cast<std::uint32_t>(size));
            EXPECT_EQ(image[24], 8);  // 8 bits a channel
            EXPECT_EQ(image[25], 6);  // with alpha
            continue;
        }
        EXPECT_EQ(le32(&image[4]), static_cast<std::uint32_t>(size));
        EXPECT_EQ(le32(&image[8]), static_cast<std::uint32_t>(2 * size));
        EXPECT_EQ(le16(&image[14]), 32);
        // The colour rows are stored bottom first in BGRA.
        const auto side = static_cast<std::size_t>(size);
        const auto drawn = vx::config::draw_icon(size);
        ASSERT_GE(image.size(), 40 + side * side * 4);
        std::size_t differing = 0;
        for (std::size_t y = 0; y < side; ++y) {
            for (std::size_t x = 0; x < side; ++x) {
                const std::uint8_t* got = &image[40 + ((side - 1 - y) * side + x) * 4];
                const std::uint8_t* want = &drawn[(y * side + x) * 4];
                if (got[0] != want[2] || got[1] != want[1] || got[2] != want[0] || got[3] != want[3]) ++differing;
            }
        }
        EXPECT_EQ(differing, 0u);
    }
}

// Common controls version 6, and nothing else: no execution level, no DPI setting.
TEST(ExecutableResources, ManifestAsksForCommonControlsOnly) {
    ResourceModule file(executable_under_test());
    ASSERT_NE(file.module, nullptr) << GetLastError();
    int manifests = 0;
    EnumResourceNamesW(
        file.module, MAKEINTRESOURCEW(24),
        [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) -> BOOL {
            ++*reinterpret_cast<int*>(count);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&manifests));
    EXPECT_EQ(manifests, 1);
    auto bytes = file.bytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    const std::string manifest(bytes.begin(), bytes.end());
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
        << manifest;
    for (const char* absent :
         {"trustInfo", "requestedExecutionLevel", "dpiAware", "dpiAwareness", "compatibility", "application xmlns"}) {
        EXPECT_EQ(manifest.find(absent), std::string::npos) << absent << " in\n" << manifest;
    }
    // The one dependency and the one assembly identity it names.
    auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (auto at = manifest.find(needle); at != std::string::npos; at = manifest.find(needle, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<dependency>"), 1u);
    EXPECT_EQ(count("<assemblyIdentity"), 1u);
}

// Without a console of its own the program still writes to standard streams it is given: here
// pipes, as a parent that redirects them passes them. This build stops where the web view host
// would start, after the log is set up.
TEST(ExecutableResources, RedirectedStreamsReachTheirPipes) {
    vx::ChildOptions options;
    options.program = executable_under_test();
    options.stdout_mode = vx::Stdio::Pipe;
    options.stderr_mode = vx::Stdio::Pipe;
    // Its message box goes to a file here; the next test reads the box itself.
    const fs::path dialogs = fs::temp_directory_path() / ("vx-dialogs-" + std::to_string(GetCurrentProcessId()));
    fs::remove(dialogs);
    _wputenv(L"VX_LOG=debug");
    _wputenv((L"VX_DIALOG_FILE=" + dialogs.wstring()).c_str());
    auto output = vx::run_collecting(options, std::chrono::milliseconds(120000));
    _wputenv(L"VX_LOG=");
    _wputenv(L"VX_DIALOG_FILE=");
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(output->exit_code, 101);
    EXPECT_NE(output->err.find("error while running Vistrel: this Windows build has no web view"), std::string::npos)
        << "stderr: " << output->err << "\nstdout: " << output->out;
    std::ifstream in(dialogs, std::ios::binary);
    const std::string dialog((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(dialog.find("this Windows build has no web view"), std::string::npos) << dialog;
    in.close();
    fs::remove(dialogs);
}

std::wstring window_text(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring class_of(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// The visible top-level dialog window of process `pid`, as a user sees it on the task bar.
HWND dialog_of(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != s->pid || !IsWindowVisible(window) || class_of(window) != L"#32770") return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Everything the dialog's text controls say, one line each.
std::string dialog_text(HWND dialog) {
    std::wstring text;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM param) -> BOOL {
            if (_wcsicmp(class_of(child).c_str(), L"Static") == 0)
                *reinterpret_cast<std::wstring*>(param) += window_text(child) + L"\n";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return narrow(text);
}

// Started from the Start menu there is nobody to read standard error: the reason is shown in a
// message box of the program's own, and the program ends with 101 once it is closed.
TEST(ExecutableResources, AStartUpFailureIsShownInAMessageBox) {
    vx::ChildOptions options;
    options.program = executable_under_test();
    options.stderr_mode = vx::Stdio::Pipe;
    auto child = vx::ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error().message;
    const auto pid = static_cast<DWORD>(child->id());
    HWND dialog = nullptr;
    ASSERT_TRUE(vx::testing::eventually([&] {
        dialog = dialog_of(pid);
        if (dialog != nullptr) return true;
        auto ended = child->try_wait();
        return ended && ended->has_value();
    }));
    ASSERT_NE(dialog, nullptr) << "the program ended without a message box";
    EXPECT_EQ(narrow(window_text(dialog)), "Vistrel");
    std::string text;
    // The box may be found before its text controls are filled in.
    EXPECT_TRUE(vx::testing::eventually([&] {
        text = dialog_text(dialog);
        return text.find("this Windows build has no web view") != std::string::npos;
    })) << text;
    EXPECT_NE(text.find("Vistrel cannot open its window."), std::string::npos) << text;
    EXPECT_FALSE(child->try_wait().value_or(std::nullopt)) << "ended while its message box was open";
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, 101);
    auto err = child->take_stderr().read_to_end();
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("error while running Vistrel: this Windows build has no web view"), std::string::npos) << *err;
}

}  // namespace
