// Start to the first colourful pixel on the screen: the launcher (its splash's violet logo)
// beside a bare GTK + WebKitGTK window loading a small page from memory (first_paint_anchor,
// a violet square in the same place), started one after the other in turns so that both see
// the same load, after one warm-up start of each. Each start is timed from the spawn to the
// first poll of the window's middle that finds a colourful pixel; the poll runs about every
// millisecond through the X server.
// Run on a display of its own without a window manager, with HOME and XDG_* pointing at a
// throwaway folder.
//
// Usage: first_paint_bench <launcher> <anchor> [starts = 7]
// Prints one line per start on standard error and a table row on standard output:
//   | work | launcher | anchor | ratio | goal |
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int ignore_x_errors(Display*, XErrorEvent*) {
    return 0; // a window may go or change between two polls
}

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

std::optional<pid_t> start(const char* program) {
    char* args[] = {const_cast<char*>(program), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, args, environ) != 0)
        return std::nullopt;
    return pid;
}

void stop(Display* display, pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // The next start begins on an empty screen.
    auto until = Clock::now() + std::chrono::seconds(10);
    while (!large_windows(display).empty() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Milliseconds from the spawn of `program` to its first colourful pixel; none after 30 s.
std::optional<double> first_colour_ms(Display* display, const char* program) {
    auto started = Clock::now();
    auto pid = start(program);
    if (!pid)
        return std::nullopt;
    std::optional<double> figure;
    while (!figure && Clock::now() - started < std::chrono::seconds(30)) {
        for (Window window : large_windows(display)) {
            if (shows_colour(display, window)) {
                figure = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    stop(display, *pid);
    return figure;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: first_paint_bench <launcher> <anchor> [starts]\n");
        return 2;
    }
    int starts = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "first_paint_bench: cannot open the display (run it under Xvfb)\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_errors);

    // One start of each first, not counted: the page cache warm for both, as for every figure.
    if (!first_colour_ms(display, argv[2]) || !first_colour_ms(display, argv[1])) {
        std::fprintf(stderr, "first_paint_bench: the warm-up starts showed no colourful pixel within 30 s\n");
        XCloseDisplay(display);
        return 1;
    }
    std::vector<double> ours, anchor;
    for (int run = 1; run <= starts; ++run) {
        // The anchor first in odd turns and second in even ones: neither always follows the other.
        std::optional<double> a, o;
        if (run % 2) {
            a = first_colour_ms(display, argv[2]);
            o = first_colour_ms(display, argv[1]);
        } else {
            o = first_colour_ms(display, argv[1]);
            a = first_colour_ms(display, argv[2]);
        }
        if (!a || !o) {
            std::fprintf(stderr, "start %d: no colourful pixel within 30 s (%s)\n", run,
                         a ? "launcher" : "anchor");
            XCloseDisplay(display);
            return 1;
        }
        std::fprintf(stderr, "start %d: launcher %.0f ms, bare web view %.0f ms\n", run, *o, *a);
        ours.push_back(*o);
        anchor.push_back(*a);
    }
    XCloseDisplay(display);
    std::printf("| start to the first colourful pixel, the splash's logo (median of %d starts, in turns) "
                "| %.0f ms (%.0f–%.0f) | a bare GTK window with a web view loading a small page from memory: "
                "%.0f ms (%.0f–%.0f) | %.2f× | ≤ 1.15× |\n",
                starts, median(ours), *std::min_element(ours.begin(), ours.end()),
                *std::max_element(ours.begin(), ours.end()), median(anchor),
                *std::min_element(anchor.begin(), anchor.end()),
                *std::max_element(anchor.begin(), anchor.end()), median(ours) / median(anchor));
    return 0;
}
