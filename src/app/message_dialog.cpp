#include "app/message_dialog.h"

#include "common/env.h"
#include "common/file_path.h"
#include "common/json.h"

#include <atomic>
#include <fstream>

namespace vx::app {

std::string dialog_json_line(const DialogText& text) {
    return dump(ordered_json{{"title", text.title},
                             {"heading", text.heading},
                             {"body", text.body},
                             {"icon", text.icon == DialogIcon::Error ? "error" : "information"}});
}

namespace {
std::atomic<bool> g_dismissed{false};
}  // namespace

bool message_dialogs_dismissed() { return g_dismissed.load(); }

void dismiss_message_dialogs() {
    g_dismissed.store(true);
    close_native_dialog();
}

void show_message_dialog(const DialogText& text) {
    if (message_dialogs_dismissed()) return;
    if (auto file = env_var(kDialogFileVariable); file && !file->empty()) {
        std::ofstream out(path_from_utf8(*file), std::ios::binary | std::ios::app);
        out << dialog_json_line(text) << '\n';
        return;
    }
    show_native_dialog(text);
}

}  // namespace vx::app
