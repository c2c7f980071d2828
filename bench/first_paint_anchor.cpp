// The anchor of the launcher's first paint: a bare GTK 3 window of the launcher's size with a
// WebKitGTK 4.1 web view that loads a small page from memory. The page draws what the launcher's
// first frame draws, so that both first colourful pixels are of the same kind: the splash's still
// copy (ui/index.html) with the rules the launcher's style sheet gives it (the gem logo under its
// glow, "Orvik" and "Loading..." on the page's background). Nothing else: no custom scheme, no
// scripts, no data folders. It runs until it is ended (first_paint_bench ends it once the logo is
// on the screen).
// Usage: first_paint_anchor   (on a display)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* page = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>anchor</title><style>
*{box-sizing:border-box;margin:0;padding:0}
html{line-height:1.5}
body{overflow:hidden;background:#0d0d14;color:#fff;font-family:"Montserrat",sans-serif;font-weight:800}
svg{display:block;vertical-align:middle}
.splash{position:fixed;inset:0;z-index:100;display:flex;flex-direction:column;align-items:center;
justify-content:center;background-color:#0d0d14}
.glow{filter:drop-shadow(0 0 12px #7c3aed66)}
.title{margin-top:1.5rem;font-size:1.5rem;line-height:calc(2/1.5)}
.loading{margin-top:.5rem;font-size:.75rem;line-height:calc(1/.75);color:#ffffff80}
</style></head><body><div class="splash">
<svg width="80" height="80" viewBox="0 0 64 64" class="glow" aria-hidden="true">
<polygon points="32,4 52,28 12,28" fill="#A855F7"></polygon>
<polygon points="12,28 32,60 22,28" fill="#7C3AED"></polygon>
<polygon points="22,28 32,60 42,28" fill="#8B5CF6"></polygon>
<polygon points="42,28 32,60 52,28" fill="#6D28D9"></polygon>
<polygon points="32,4 12,28 22,28 32,10" fill="#C084FC" opacity="0.5"></polygon>
<polygon points="32,4 52,28 42,28 32,10" fill="#5B21B6" opacity="0.5"></polygon>
</svg><div class="title">Orvik</div><div class="loading">Loading...</div>
</div></body></html>)";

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
