// The floor of a page's round trip on this machine: a bare GTK window with a WebKit web view
// whose "ipc" message handler answers every message at once on the main thread, with nothing
// of the launcher in between. It loads the page given as a file (the window bench writes the
// same awaited-call loop into it that it runs in the launcher), then runs each line of its
// standard input as a script in that page and prints what the page posts to its "done" handler
// for it, one line each, so that the bench can measure it in turns with the launcher. It ends
// at the end of its input. Its window takes the place given, so that it does not cover the
// launcher's: WebKit runs a covered page's script more slowly.
// Usage: ipc_anchor <page.html> <x> <y> <width> <height>
//        (on a display; exits 1 when a script reports nothing in 120 s)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtk/gtk.h>
#include <iterator>
#include <string>
#include <webkit2/webkit2.h>

namespace {

struct Anchor {
    WebKitWebView* view = nullptr;
    GIOChannel* input = nullptr;
    guint timeout = 0;
    int status = 0;
};

gboolean answer_at_once(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                        gpointer) {
    JSCValue* value = jsc_value_new_boolean(jsc_value_get_context(message), FALSE);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

gboolean give_up(gpointer data) {
    auto* anchor = static_cast<Anchor*>(data);
    std::fprintf(stderr, "ipc_anchor: the page reported nothing in 120 s\n");
    anchor->status = 1;
    anchor->timeout = 0;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

gboolean take_figure(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                     gpointer data) {
    auto* anchor = static_cast<Anchor*>(data);
    if (anchor->timeout != 0) {
        g_source_remove(anchor->timeout);
        anchor->timeout = 0;
    }
    gchar* text = jsc_value_to_string(message);
    std::printf("%s\n", text != nullptr ? text : "");
    std::fflush(stdout);
    g_free(text);
    JSCValue* value = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

// One line of input: a script to run in the page, which posts its figure to "done".
gboolean run_line(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* anchor = static_cast<Anchor*>(data);
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_free(line);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    anchor->timeout = g_timeout_add_seconds(120, give_up, anchor);
    webkit_web_view_evaluate_javascript(anchor->view, line, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    g_free(line);
    return G_SOURCE_CONTINUE;
}

// Input is read once the page with the loop has loaded.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* anchor = static_cast<Anchor*>(data);
    if (event != WEBKIT_LOAD_FINISHED || anchor->input != nullptr)
        return;
    g_source_remove(anchor->timeout);
    anchor->timeout = 0;
    anchor->input = g_io_channel_unix_new(0);
    g_io_add_watch(anchor->input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), run_line, anchor);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: ipc_anchor <page.html> <x> <y> <width> <height>\n");
        return 2;
    }
    std::ifstream file(argv[1]);
    std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file && page.empty()) {
        std::fprintf(stderr, "ipc_anchor: cannot read %s\n", argv[1]);
        return 2;
    }
    gtk_init(&argc, &argv);

    Anchor anchor;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "done", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(answer_at_once), nullptr);
    g_signal_connect(content, "script-message-with-reply-received::done", G_CALLBACK(take_figure), &anchor);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[4]), std::atoi(argv[5]));
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    anchor.view = WEBKIT_WEB_VIEW(view);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &anchor);
    webkit_web_view_load_html(anchor.view, page.c_str(), nullptr);
    gtk_widget_show_all(window);

    anchor.timeout = g_timeout_add_seconds(120, give_up, &anchor);
    gtk_main();
    if (anchor.input != nullptr)
        g_io_channel_unref(anchor.input);
    return anchor.status;
}
