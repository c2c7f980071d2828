// The floor of a page's round trip on this machine: a bare GTK window with a WebKit web view
// whose "ipc" message handler answers every message at once on the main thread, with nothing
// of the launcher in between. It loads the page given as a file (the window bench writes the
// same awaited-call loop that it runs in the launcher), waits for the page to post its figure
// to the "done" handler, prints it on standard output and ends.
// Usage: ipc_anchor <page.html>   (on a display; exits 1 when the page reports nothing in 120 s)
#include <cstdio>
#include <fstream>
#include <gtk/gtk.h>
#include <iterator>
#include <string>
#include <webkit2/webkit2.h>

namespace {

struct Outcome {
    std::string figure;
};

gboolean answer_at_once(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                        gpointer) {
    JSCValue* value = jsc_value_new_boolean(jsc_value_get_context(message), FALSE);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

gboolean take_figure(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                     gpointer data) {
    gchar* text = jsc_value_to_string(message);
    static_cast<Outcome*>(data)->figure = text != nullptr ? text : "";
    g_free(text);
    JSCValue* value = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    gtk_main_quit();
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ipc_anchor <page.html>\n");
        return 2;
    }
    std::ifstream file(argv[1]);
    std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file && page.empty()) {
        std::fprintf(stderr, "ipc_anchor: cannot read %s\n", argv[1]);
        return 2;
    }
    gtk_init(&argc, &argv);

    Outcome outcome;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "done", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(answer_at_once), nullptr);
    g_signal_connect(content, "script-message-with-reply-received::done", G_CALLBACK(take_figure), &outcome);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), nullptr);
    gtk_widget_show_all(window);

    g_timeout_add_seconds(
        120,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    if (outcome.figure.empty()) {
        std::fprintf(stderr, "ipc_anchor: the page reported no figure\n");
        return 1;
    }
    std::printf("%s\n", outcome.figure.c_str());
    return 0;
}
