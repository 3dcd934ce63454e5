// A small GTK3 window for the capture tests: a button, a text entry (focused) and a label. Once it is
// on screen it prints "ready", its pid and the screen rectangles of its widgets, one per line, and
// then runs until its standard input closes or it is killed.

#include <gtk/gtk.h>
#include <stdio.h>
#include <unistd.h>

static GtkWidget *g_window, *g_button, *g_entry, *g_label;

static void print_rect(const char *what, GtkWidget *widget) {
    int ox = 0, oy = 0, wx = 0, wy = 0;
    GtkAllocation a;
    gdk_window_get_origin(gtk_widget_get_window(g_window), &ox, &oy);
    gtk_widget_translate_coordinates(widget, g_window, 0, 0, &wx, &wy);
    gtk_widget_get_allocation(widget, &a);
    printf("%s %d %d %d %d\n", what, ox + wx, oy + wy, a.width, a.height);
}

static gboolean report(gpointer unused) {
    (void)unused;
    printf("ready %d\n", (int)getpid());
    print_rect("button", g_button);
    print_rect("entry", g_entry);
    print_rect("label", g_label);
    printf("end\n");
    fflush(stdout);
    return G_SOURCE_REMOVE;
}

static gboolean on_mapped(GtkWidget *widget, GdkEvent *event, gpointer unused) {
    (void)widget, (void)event, (void)unused;
    // Let the window manager place the window before measuring.
    g_timeout_add(200, report, NULL);
    return FALSE;
}

static gboolean on_stdin(GIOChannel *channel, GIOCondition condition, gpointer unused) {
    (void)channel, (void)condition, (void)unused;
    char buffer[64];
    if (read(0, buffer, sizeof buffer) <= 0) gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(g_window), argc > 1 ? argv[1] : "Vistrel capture test");
    gtk_window_set_default_size(GTK_WINDOW(g_window), 400, 200);
    gtk_window_move(GTK_WINDOW(g_window), 100, 100);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    g_button = gtk_button_new_with_label("Press me");
    g_entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(g_entry), "hello entry");
    g_label = gtk_label_new("A label");
    gtk_box_pack_start(GTK_BOX(box), g_button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), g_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), g_label, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(g_window), box);
    g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(g_window, "map-event", G_CALLBACK(on_mapped), NULL);
    GIOChannel *in = g_io_channel_unix_new(0);
    g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, NULL);
    gtk_widget_show_all(g_window);
    gtk_widget_grab_focus(g_entry);
    gtk_main();
    return 0;
}
