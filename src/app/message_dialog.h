#pragma once

// A message for the user when the program has no page to show it in: a modal dialog with one
// button, in front of the other windows. GTK on Linux, a message box on Windows. Called on the
// thread that will run (or ran) the program's event loop, before or after it; it blocks until the
// user closes the dialog.

#include <string>

namespace vx::app {

enum class DialogIcon { Information, Error };

struct DialogText {
    std::string title;    // the window's title
    std::string heading;  // what happened, in one sentence
    std::string body;     // the file or folder concerned, why, and what to do
    DialogIcon icon = DialogIcon::Error;
};

// With this variable set, no dialog appears: each one is appended to the file it names as one JSON
// line ("title", "heading", "body", "icon"), for tests that have no one to close it.
inline constexpr const char* kDialogFileVariable = "VX_DIALOG_FILE";

// Shows the dialog and returns once it has been closed; does nothing where no desktop can be
// reached (no display).
void show_message_dialog(const DialogText& text);

// Closes the dialog being shown, if any, and keeps any later one from showing: the program is
// ending (a termination signal during start-up). Callable from any thread.
void dismiss_message_dialogs();

// The platform's dialog itself, without the look at kDialogFileVariable; it shows nothing once
// dismiss_message_dialogs has been called.
void show_native_dialog(const DialogText& text);

// The platform's half of dismiss_message_dialogs: closes the dialog being shown.
void close_native_dialog();

// True once dismiss_message_dialogs has been called.
bool message_dialogs_dismissed();

// The dialog as the JSON line written to kDialogFileVariable's file (without the newline).
std::string dialog_json_line(const DialogText& text);

}  // namespace vx::app
