#pragma once

#include <string>

using GtkWindow = struct _GtkWindow;
using WebKitWebView = struct _WebKitWebView;

namespace framework {

// One application window with its web view, as main-thread operations see it.
class Window {
  public:
    Window(std::string label, GtkWindow* window, WebKitWebView* view)
        : m_label(std::move(label)), m_window(window), m_view(view) {}

    [[nodiscard]] const std::string& label() const { return m_label; }
    [[nodiscard]] GtkWindow* gtk_window() const { return m_window; }
    // Null until the window has its web view, which follows shortly after the window shows.
    [[nodiscard]] WebKitWebView* web_view() const { return m_view; }
    void set_web_view(WebKitWebView* view) { m_view = view; }

    // Runs `script` in the window's page; the result is not waited for. Nothing without a page.
    void evaluate(const std::string& script) const;

  private:
    std::string m_label;
    GtkWindow* m_window;
    WebKitWebView* m_view;
};

} // namespace framework
