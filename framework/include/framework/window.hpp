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
    [[nodiscard]] WebKitWebView* web_view() const { return m_view; }

    // Runs `script` in the window's page; the result is not waited for.
    void evaluate(const std::string& script) const;

  private:
    std::string m_label;
    GtkWindow* m_window;
    WebKitWebView* m_view;
};

} // namespace framework
