// Start to the first colourful pixel on the screen: the launcher (its splash's violet logo)
// beside a bare GTK + WebKitGTK window loading a small page from memory (first_paint_anchor,
// the same splash frame: the logo under its glow and the two texts), started one after the
// other in turns so that both see the same load. Each start is timed from the spawn to the
// first poll of the window's middle that finds a colourful pixel; the poll runs about every
// millisecond through the X server.
//
// Both programs are measured in the same state: one long warm-up start of each first (so that
// the caches their web processes fill, Mesa's shaders among them, are complete and on disk),
// and every start runs a moment past its first paint before it is ended with every process it
// started, so that it leaves the same caches and nothing of it runs into the next start. The
// ratio is the median of the turns' own ratios: each turn's two starts share the machine's load.
// Run on a display of its own without a window manager, with HOME and XDG_* pointing at a
// throwaway folder.
//
// Usage: first_paint_bench <launcher> <anchor> [turns = 15]
// Prints one line per turn on standard error and a table row on standard output:
//   | work | launcher | anchor | ratio | goal |
#include "bench_support.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using std::chrono::milliseconds;

// How long a start runs past its first paint, and a warm-up start past its own.
constexpr milliseconds settle_time{500};
constexpr milliseconds warm_up_time{3000};

struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// A pixel of clear colour, as the logo's violets are; the page's near-black background, white,
// greys and the toolkit's light grey are not.
bool is_colourful(unsigned long pixel) {
    int r = static_cast<int>((pixel >> 16) & 0xff), g = static_cast<int>((pixel >> 8) & 0xff),
        b = static_cast<int>(pixel & 0xff);
    int high = std::max({r, g, b}), low = std::min({r, g, b});
    return high >= 96 && high - low >= 96;
}

// The viewable top-level windows of at least 800 × 600 (the launcher's or the anchor's).
std::vector<Window> large_windows(Display* display) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> found;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            attributes.width >= 800 && attributes.height >= 600)
            found.push_back(children[i]);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// Whether the middle 200 × 200 of `window` holds a colourful pixel (every fourth one is read).
bool shows_colour(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    const int size = 200;
    int x = attributes.width / 2 - size / 2, y = attributes.height / 2 - size / 2;
    std::unique_ptr<XImage, ImageDestroyer> image(
        XGetImage(display, window, x, y, size, size, AllPlanes, ZPixmap));
    if (!image)
        return false;
    for (int j = 0; j < size; j += 4) {
        for (int i = 0; i < size; i += 4) {
            if (is_colourful(XGetPixel(image.get(), i, j)))
                return true;
        }
    }
    return false;
}

bool screen_shows_colour(Display* display) {
    std::vector<Window> windows = large_windows(display);
    return std::any_of(windows.begin(), windows.end(),
                       [display](Window window) { return shows_colour(display, window); });
}

// Ends a started program with all it started and waits until the screen is empty again.
void stop(Display* display, pid_t pid) {
    bench::stop(pid);
    auto until = Clock::now() + std::chrono::seconds(10);
    while (!large_windows(display).empty() && Clock::now() < until)
        std::this_thread::sleep_for(milliseconds(5));
}

// Milliseconds from the spawn of `program` to its first colourful pixel (none after 30 s); the
// program runs `past` that before it is ended.
std::optional<double> first_colour_ms(Display* display, const char* program, milliseconds past) {
    auto started = Clock::now();
    auto pid = bench::start(program);
    if (!pid)
        return std::nullopt;
    std::optional<double> figure;
    while (!figure && Clock::now() - started < std::chrono::seconds(30)) {
        if (screen_shows_colour(display))
            figure = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (figure)
        std::this_thread::sleep_for(past);
    stop(display, *pid);
    return figure;
}

struct Figures {
    std::vector<double> launcher, anchor, ratios;
};

// One turn: both programs, the anchor first in odd turns and second in even ones, so that
// neither always follows the other.
bool run_turn(Display* display, int turn, const char* launcher, const char* anchor, Figures& figures) {
    std::optional<double> a, o;
    if (turn % 2) {
        a = first_colour_ms(display, anchor, settle_time);
        o = first_colour_ms(display, launcher, settle_time);
    } else {
        o = first_colour_ms(display, launcher, settle_time);
        a = first_colour_ms(display, anchor, settle_time);
    }
    if (!a || !o) {
        std::fprintf(stderr, "turn %d: no colourful pixel within 30 s (%s)\n", turn,
                     a ? "launcher" : "anchor");
        return false;
    }
    std::fprintf(stderr, "turn %d: launcher %.0f ms, bare web view %.0f ms (%.2f×)\n", turn, *o, *a, *o / *a);
    figures.launcher.push_back(*o);
    figures.anchor.push_back(*a);
    figures.ratios.push_back(*o / *a);
    return true;
}

void print_row(const Figures& figures) {
    auto [ours_low, ours_high] = std::minmax_element(figures.launcher.begin(), figures.launcher.end());
    auto [anchor_low, anchor_high] = std::minmax_element(figures.anchor.begin(), figures.anchor.end());
    std::printf(
        "| start to the first colourful pixel, the splash's logo (median of %zu starts, in turns; "
        "ratio: the median of the turns' ratios) | %.0f ms (%.0f–%.0f) | a bare GTK window with a web "
        "view drawing the same splash frame from memory: %.0f ms (%.0f–%.0f) | %.2f× | ≤ 1.15× |\n",
        figures.launcher.size(), bench::median(figures.launcher), *ours_low, *ours_high,
        bench::median(figures.anchor), *anchor_low, *anchor_high, bench::median(figures.ratios));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: first_paint_bench <launcher> <anchor> [turns]\n");
        return 2;
    }
    int turns = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "first_paint_bench: cannot open the display (run it under Xvfb)\n");
        return 1;
    }
    XSetErrorHandler(bench::ignore_x_errors);
    bench::adopt_orphans();

    if (!first_colour_ms(display, argv[2], warm_up_time) ||
        !first_colour_ms(display, argv[1], warm_up_time)) {
        std::fprintf(stderr, "first_paint_bench: the warm-up starts showed no colourful pixel within 30 s\n");
        XCloseDisplay(display);
        return 1;
    }
    Figures figures;
    for (int turn = 1; turn <= turns; ++turn) {
        if (!run_turn(display, turn, argv[1], argv[2], figures)) {
            XCloseDisplay(display);
            return 1;
        }
    }
    XCloseDisplay(display);
    print_row(figures);
    return 0;
}
