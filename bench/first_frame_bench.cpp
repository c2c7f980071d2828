// Measures how long the launcher's window takes to show its first dark frame (the page's
// background, #0d0d14), and whether a light frame (the toolkit's default background) came
// before it. Polls the window's pixels
// through the X server about every millisecond from the moment the program is started.
// Run on a display of its own without a window manager (tests/e2e/desktop-session), with HOME
// and XDG_* pointing at a throwaway folder.
// Usage: first_frame_bench <launcher> [runs]
#include "bench_support.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;

struct RunFigures {
    std::optional<double> shown_ms; // the window is mapped and viewable
    std::optional<double> light_ms; // the first frame with a light sample
    std::optional<double> dark_ms;  // the first frame whose samples are all dark
};

bool is_named(Display* display, Window window, const char* name) {
    char* found = nullptr;
    bool same = XFetchName(display, window, &found) && found != nullptr && std::strcmp(found, name) == 0;
    if (found != nullptr)
        XFree(found);
    return same;
}

std::optional<Window> find_window(Display* display, const char* name) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        if (is_named(display, children[i], name))
            found = children[i];
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

enum class Shade { dark, light, other };

// Samples a few points of the page's background (away from the splash's logo in the centre).
std::optional<Shade> window_shade(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int w = attributes.width, h = attributes.height;
    const int points[][2] = {{40, h / 3}, {w - 40, h - 40}, {w / 4, h - 60}, {w - 60, h / 2}};
    bool all_dark = true, any_light = false;
    for (const auto& point : points) {
        XImage* image = XGetImage(display, window, point[0], point[1], 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return std::nullopt;
        unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        int r = static_cast<int>((pixel >> 16) & 0xff), g = static_cast<int>((pixel >> 8) & 0xff),
            b = static_cast<int>(pixel & 0xff);
        // The page's background, not the black of a window nothing has drawn in yet.
        bool page_dark = std::abs(r - 0x0d) <= 6 && std::abs(g - 0x0d) <= 6 && std::abs(b - 0x14) <= 6;
        all_dark = all_dark && page_dark;
        any_light = any_light || std::min({r, g, b}) > 0xc0;
    }
    return all_dark ? Shade::dark : any_light ? Shade::light : Shade::other;
}

RunFigures measure_once(Display* display, const char* program) {
    RunFigures figures;
    auto started = Clock::now();
    auto pid = bench::start(program);
    if (!pid)
        return figures;
    auto elapsed_ms = [&] {
        return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    };
    std::optional<Window> window;
    while (!figures.dark_ms && elapsed_ms() < 20'000) {
        if (!window)
            window = find_window(display, "Orvik");
        std::optional<Shade> shade = window ? window_shade(display, *window) : std::nullopt;
        double now = elapsed_ms();
        if (shade && !figures.shown_ms)
            figures.shown_ms = now;
        if (shade == Shade::light && !figures.light_ms)
            figures.light_ms = now;
        if (shade == Shade::dark)
            figures.dark_ms = now;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    bench::stop(*pid);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: first_frame_bench <launcher> [runs]\n");
        return 2;
    }
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "first_frame_bench: cannot open the display (run it under Xvfb)\n");
        return 1;
    }
    XSetErrorHandler(bench::ignore_x_errors);
    bench::adopt_orphans();

    std::vector<double> shown, dark;
    int light_first = 0;
    for (int run = 1; run <= runs; ++run) {
        RunFigures figures = measure_once(display, argv[1]);
        auto text = [](const std::optional<double>& ms) {
            return ms ? std::to_string(static_cast<int>(*ms)) + " ms" : std::string("never");
        };
        std::printf("run %d: window shown %s, first light frame %s, first dark frame %s\n", run,
                    text(figures.shown_ms).c_str(), text(figures.light_ms).c_str(),
                    text(figures.dark_ms).c_str());
        if (figures.shown_ms)
            shown.push_back(*figures.shown_ms);
        if (figures.dark_ms)
            dark.push_back(*figures.dark_ms);
        if (figures.light_ms && (!figures.dark_ms || *figures.light_ms < *figures.dark_ms))
            ++light_first;
    }
    std::printf("launch to window shown: median %.0f ms\n", bench::median(shown));
    std::printf("launch to first dark frame: median %.0f ms (%zu of %d runs reached it)\n",
                bench::median(dark), dark.size(), runs);
    std::printf("runs with a light frame before the dark one: %d of %d\n", light_first, runs);
    XCloseDisplay(display);
    return dark.size() == static_cast<std::size_t>(runs) ? 0 : 1;
}
