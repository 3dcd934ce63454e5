#ifndef __linux__
#error "Linux back end"
#endif

#include "app/message_dialog.h"

#include <gtk/gtk.h>

#include <mutex>

namespace vx::app {
namespace {

// The dialog being shown, for a dismissal from another thread; only the main thread shows one.
std::mutex g_mutex;
GtkWidget* g_shown = nullptr;

gboolean respond_to_shown(gpointer) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_shown != nullptr) gtk_dialog_response(GTK_DIALOG(g_shown), GTK_RESPONSE_CLOSE);
    return G_SOURCE_REMOVE;
}

}  // namespace

void show_native_dialog(const DialogText& text) {
    // No display: what the box would say is on standard error and in the log, as its callers put it.
    if (!gtk_init_check(nullptr, nullptr)) return;
    const GtkMessageType type = text.icon == DialogIcon::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                               text.heading.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    bool dismissed = false;
    {
        // Checked under the lock that close_native_dialog takes after the flag is set, so a dismissal
        // either finds this dialog or keeps it from showing.
        const std::lock_guard<std::mutex> lock(g_mutex);
        dismissed = message_dialogs_dismissed();
        if (!dismissed) g_shown = dialog;
    }
    // Its answer is OK or the box closed, which end it alike: not read.
    if (!dismissed) gtk_dialog_run(GTK_DIALOG(dialog));
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_shown = nullptr;
    }
    gtk_widget_destroy(dialog);
    // Lets the destroyed dialog leave the screen before the program goes on (or ends).
    while (gtk_events_pending()) gtk_main_iteration();
}

void close_native_dialog() {
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        if (g_shown == nullptr) return;
    }
    // Answered on the thread that runs the dialog, inside its own loop.
    g_main_context_invoke(nullptr, &respond_to_shown, nullptr);
}

}  // namespace vx::app
