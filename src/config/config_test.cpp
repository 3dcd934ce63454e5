#include "config/allow_list.h"
#include "config/app_config.h"
#include "config/asset_table.h"
#include "config/semver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace vx::config {
namespace {

namespace fs = std::filesystem;

TEST(SemVer, ParsesAndRejects) {
    auto v = SemVer::parse("0.1.1-beta.8");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 0u);
    EXPECT_EQ(v->minor, 1u);
    EXPECT_EQ(v->patch, 1u);
    EXPECT_EQ(v->pre, (std::vector<std::string>{"beta", "8"}));
    EXPECT_EQ(v->to_string(), "0.1.1-beta.8");
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-beta..1", "1.2.3-01",
                            "1.2.3+", "1.2.x", "-1.2.3", "1.2.3-be$ta"})
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

TEST(SemVer, PrecedenceTable) {
    // Each version orders strictly before the next one.
    const char* ordered[] = {"0.1.1-alpha",  "0.1.1-alpha.1", "0.1.1-alpha.beta", "0.1.1-beta", "0.1.1-beta.2",
                             "0.1.1-beta.8", "0.1.1-beta.11", "0.1.1-rc.1",       "0.1.1",      "0.1.2",
                             "0.2.0",        "1.0.0",         "1.10.0",           "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = *SemVer::parse(ordered[i]);
        auto b = *SemVer::parse(ordered[i + 1]);
        EXPECT_EQ(compare(a, b), std::strong_ordering::less) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_EQ(compare(b, a), std::strong_ordering::greater) << ordered[i + 1] << " > " << ordered[i];
    }
    EXPECT_EQ(compare(*SemVer::parse("1.2.3+build.5"), *SemVer::parse("1.2.3+other")), std::strong_ordering::equal);
}

TEST(AppContext, CompiledInValues) {
    auto context = build_app_context(embedded_assets());
    ASSERT_TRUE(context);
    const auto& c = context->config;
    EXPECT_EQ(c.product_name, "Zelvane");
    EXPECT_EQ(c.identifier, "com.zelvane.vistrel");
    EXPECT_EQ(c.version.to_string(), "0.1.1-beta.8");
    EXPECT_EQ(std::string(kContentSecurityPolicy).size(), 145u);
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.width, 400.0);
    EXPECT_EQ(w.height, 676.0);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.private_storage);
    ASSERT_EQ(c.updater.endpoints.size(), 1u);
    EXPECT_EQ(c.updater.pubkey.size(), 152u);
    EXPECT_EQ(context->allow_list->size(), 99u);
    EXPECT_EQ(context->icon.width, 32);
    EXPECT_EQ(context->icon.rgba.size(), 4096u);
    EXPECT_EQ(context->icon.rgba[3], 0);                         // a rounded corner is transparent
    EXPECT_EQ(context->icon.rgba[(16 * 32 + 16) * 4 + 3], 255);  // the middle is opaque
}

TEST(AllowList, NinetyNineKeysInElevenFamilies) {
    const auto& table = CommandAllowList::program();
    std::map<std::string, int> per_family;
    for (const auto& [key, grants] : table.entries()) {
        ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
        auto bar = key.find('|');
        ASSERT_NE(bar, std::string::npos) << key;
        ++per_family[key.substr(7, bar - 7)];
        EXPECT_EQ(grants.size(), 1u);
    }
    const std::map<std::string, int> expected = {{"app", 8},     {"event", 4},     {"image", 5},  {"menu", 22},
                                                 {"path", 8},    {"resources", 1}, {"tray", 12},  {"webview", 4},
                                                 {"window", 29}, {"process", 2},   {"updater", 4}};
    EXPECT_EQ(per_family, expected);
}

TEST(AllowList, GateTable) {
    const auto& table = CommandAllowList::program();
    const CallerInfo main_local{"main", "main", true};
    struct Case {
        const char* key;
        CallerInfo caller;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:app|version", main_local, true},
        {"plugin:process|exit", main_local, true},
        {"plugin:process|restart", main_local, true},
        {"plugin:updater|download_and_install", main_local, true},
        {"plugin:window|start_dragging", main_local, true},
        {"plugin:window|internal_toggle_maximize", main_local, true},
        {"plugin:resources|close", main_local, true},
        {"plugin:window|set_size", main_local, false},
        {"plugin:window|close", main_local, false},
        {"plugin:window|hide", main_local, false},
        {"plugin:window|minimize", main_local, false},
        {"plugin:webview|create_webview_window", main_local, false},
        {"plugin:app|Version", main_local, false},
        {"plugin:app|version ", main_local, false},
        {"plugin:app", main_local, false},
        {"list_sessions", main_local, false},  // own commands bypass the table; they are not in it
        {"plugin:app|version", {"other", "main", true}, false},
        {"plugin:app|version", {"main", "other", true}, true},  // webview labels play no part
        {"plugin:app|version", {"main", "main", false}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(table.allows(c.key, c.caller), c.allowed) << c.key;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(EmbeddedAssets, EveryFileDecompressesToTheSourceBytes) {
    const auto& table = embedded_assets();
    fs::path root = embedded_assets_source();
    std::size_t files = 0;
    std::vector<std::string> hashes;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::string key = "/" + fs::relative(entry.path(), root).generic_string();
        auto served = table.get(key);
        ASSERT_TRUE(served) << key;
        std::string original = slurp(entry.path());
        EXPECT_EQ(*served, original) << key;
        if (entry.path().extension() == ".js") hashes.push_back(csp_sha256(original));
    }
    EXPECT_EQ(table.entries().size(), files);
    EXPECT_TRUE(table.contains("/index.html"));
    EXPECT_FALSE(table.get("/nope"));
    std::sort(hashes.begin(), hashes.end());
    auto global = table.global_script_hashes();
    std::sort(global.begin(), global.end());
    EXPECT_EQ(global, hashes);
    for (const auto& h : global) EXPECT_EQ(h.size(), 53u);
}

TEST(EmbeddedAssets, HashIsOfTheDecompressedScript) {
    // Known digest: SHA-256 of the empty text.
    EXPECT_EQ(csp_sha256(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

}  // namespace
}  // namespace vx::config
