// The program's dispatcher behind the real bridge in a real WebKitGTK window.
#include "app/dispatcher.h"
#include "config/app_config.h"
#include "shell/test_assets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vx::app {
namespace {

namespace fs = std::filesystem;

TEST(RealBridge, DispatcherAnswersAndTexts) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test desktop session";
    std::map<std::string, std::string> files;
    fs::path root = fs::path(VX_APP_TESTDATA) / "dispatch_page";
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        files["/" + fs::relative(e.path(), root).generic_string()] = s.str();
    }
    shell::FixtureTable table(files);
    DispatcherOptions options;
    std::vector<std::string> launched;
    options.launch_url = [&](const std::string& url) -> Result<void, std::string> {
        launched.push_back(url);
        return {};
    };
    auto dispatcher = make_invoke_handler(options);
    ordered_json answers;
    auto shell = shell::Shell::Builder()
                     .invoke_handler([&](shell::InvokeRequest& r, std::shared_ptr<shell::Responder> responder) {
                         if (r.command == "test_report") {
                             answers = r.args["answers"];
                             return responder->resolve(nullptr), true;
                         }
                         return dispatcher(r, responder);
                     })
                     .build(*config::build_app_context(table.table));
    ASSERT_TRUE(shell) << shell.error().message;
    EXPECT_EQ((*shell)->run(), 0);  // close_window ends the loop

    auto e = [](const char* text) { return ordered_json{{"ok", false}, {"v", text}}; };
    const ordered_json expected = ordered_json::array({
        e("invalid args `width` for command `resize_window`: invalid type: string \"480\", expected f64"),
        e("invalid args `width` for command `resize_window`: command resize_window missing required key width"),
        e("invalid args `url` for command `open_url`: command open_url missing required key url"),
        e("refusing to open non-web URL scheme: file"),
        e("invalid args `state` for command `retry_failed_uploads`: the application state is not registered"),
        ordered_json{{"ok", true}, {"v", {{"screen_recording", true}, {"accessibility", true}, {"microphone", true}}}},
        ordered_json{{"ok", true}, {"v", {{"name", "Zelvane"}, {"version", "0.0.0"}}}},
        e("unknown permission kind: Screen"),
        e("Command list-sessions not found"),
        e("Command plugin:window|close not allowed by ACL"),
        ordered_json{{"ok", true}, {"v", "0.1.1-beta.8"}},
        ordered_json{{"ok", true}, {"v", nullptr}},
    });
    ASSERT_EQ(answers.size(), expected.size() + 1) << answers;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(answers[i], expected[i]) << i;
    // The fractional width reached the window (GTK rounds it to whole logical pixels).
    EXPECT_EQ(answers.back(), ordered_json::array({421, 500}));
    EXPECT_TRUE(launched.empty());
}

}  // namespace
}  // namespace vx::app
