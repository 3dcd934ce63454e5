#ifndef __linux__
#error "Linux back end"
#endif

#include "app/message_dialog.h"

#include <gtk/gtk.h>

namespace vx::app {

void show_native_dialog(const DialogText& text) {
    if (!gtk_init_check(nullptr, nullptr)) return;
    const GtkMessageType type = text.icon == DialogIcon::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                               text.heading.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Lets the destroyed dialog leave the screen before the program goes on (or ends).
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace vx::app
