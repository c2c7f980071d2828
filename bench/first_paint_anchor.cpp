// The anchor of the launcher's first paint: a bare GTK 3 window of the launcher's size with a
// WebKitGTK 4.1 web view that loads a small page from memory, a violet square in the middle of a
// dark page. Nothing else: no custom scheme, no scripts, no data folders. It runs until it is
// ended (first_paint_bench ends it once the square is on the screen).
// Usage: first_paint_anchor   (on a display)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* page = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>anchor</title></head>
<body style="margin:0;background:#0d0d14">
<div style="position:fixed;left:50%;top:50%;width:80px;height:80px;margin:-80px 0 0 -40px;background:#7c3aed"></div>
</body></html>)";

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "first paint anchor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
