// Shows the built page in a real WebKitGTK web view (the engine the program uses on Linux) and
// answers JavaScript questions about it from standard input, one per line: the test drives the
// window with xdotool and asks what the page did. Prints "READY" once the page has loaded.
// usage: page_probe URL INIT_SCRIPT_FILE...
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView *view;

static void on_evaluated(GObject *src, GAsyncResult *res, gpointer data) {
    (void)data;
    GError *err = NULL;
    JSCValue *v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
    if (!v) {
        printf("ERROR %s\n", err ? err->message : "unknown");
        g_clear_error(&err);
    } else {
        char *s = jsc_value_to_string(v);
        // One answer per line: flatten any line breaks in it.
        for (char *p = s; *p; ++p)
            if (*p == '\n') *p = ' ';
        printf("%s\n", s);
        g_free(s);
        g_object_unref(v);
    }
    fflush(stdout);
}

static gboolean on_stdin(GIOChannel *ch, GIOCondition cond, gpointer data) {
    (void)data;
    if (cond & (G_IO_HUP | G_IO_ERR)) {
        gtk_main_quit();
        return FALSE;
    }
    char *line = NULL;
    gsize len = 0;
    GIOStatus st = g_io_channel_read_line(ch, &line, &len, NULL, NULL);
    if (st == G_IO_STATUS_EOF) {
        gtk_main_quit();
        return FALSE;
    }
    if (line) {
        g_strchomp(line);
        if (strcmp(line, "quit") == 0)
            gtk_main_quit();
        else if (*line)
            webkit_web_view_evaluate_javascript(view, line, -1, NULL, NULL, NULL, on_evaluated, NULL);
        g_free(line);
    }
    return TRUE;
}

static void on_load(WebKitWebView *v, WebKitLoadEvent ev, gpointer data) {
    (void)v;
    (void)data;
    if (ev == WEBKIT_LOAD_FINISHED) {
        printf("READY\n");
        fflush(stdout);
    }
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s URL [INIT_SCRIPT...]\n", argv[0]);
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "cannot open display\n");
        return 2;
    }
    WebKitUserContentManager *ucm = webkit_user_content_manager_new();
    for (int i = 2; i < argc; ++i) {
        char *text = NULL;
        if (!g_file_get_contents(argv[i], &text, NULL, NULL)) {
            fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        WebKitUserScript *s = webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
        webkit_user_content_manager_add_script(ucm, s);
        webkit_user_script_unref(s);
        g_free(text);
    }
    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "vx-page-probe");
    gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(win), 400, 676);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(view, argv[1]);
    gtk_widget_show_all(win);

    GIOChannel *in = g_io_channel_unix_new(0);
    g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, NULL);
    gtk_main();
    return 0;
}
