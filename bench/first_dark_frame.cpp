// Watches the middle of the X screen until it turns dark and prints the wall-clock time of
// that frame in milliseconds since the epoch (for the start-up bench: the screen's root
// window is white, the launcher's window opens centred on it with a dark first frame).
// Prints "watching" once it has read the screen the first time.
//
// Usage: first_dark_frame [limit seconds = 30]; exits 1 when the limit passes first.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

bool is_dark(unsigned long pixel, const Visual* visual) {
    auto channel = [pixel](unsigned long mask) {
        if (mask == 0)
            return 0ul;
        int shift = __builtin_ctzl(mask);
        return ((pixel & mask) >> shift) * 255 / (mask >> shift);
    };
    return channel(visual->red_mask) < 64 && channel(visual->green_mask) < 64 &&
           channel(visual->blue_mask) < 64;
}

// True when at least three quarters of a 9 × 9 grid over the sampled rectangle are dark.
bool mostly_dark(XImage* image, const Visual* visual) {
    int dark = 0;
    constexpr int steps = 9;
    for (int i = 0; i < steps; ++i) {
        for (int j = 0; j < steps; ++j) {
            int x = (image->width - 1) * i / (steps - 1);
            int y = (image->height - 1) * j / (steps - 1);
            dark += is_dark(XGetPixel(image, x, y), visual) ? 1 : 0;
        }
    }
    return dark * 4 >= steps * steps * 3;
}

} // namespace

int main(int argc, char** argv) {
    double limit_ms = (argc > 1 ? std::atof(argv[1]) : 30.0) * 1000.0;
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "first_dark_frame: no X display\n");
        return 2;
    }
    Window root = DefaultRootWindow(display.get());
    const Visual* visual = DefaultVisual(display.get(), DefaultScreen(display.get()));
    int screen_width = DisplayWidth(display.get(), DefaultScreen(display.get()));
    int screen_height = DisplayHeight(display.get(), DefaultScreen(display.get()));
    // The middle 400 × 300: inside any window of the launcher's minimum size centred on the screen.
    int width = 400, height = 300;
    int x = (screen_width - width) / 2, y = (screen_height - height) / 2;

    double start = epoch_ms();
    bool announced = false;
    while (epoch_ms() - start < limit_ms) {
        std::unique_ptr<XImage, ImageDestroyer> image(
            XGetImage(display.get(), root, x, y, width, height, AllPlanes, ZPixmap));
        double read = epoch_ms();
        if (image && mostly_dark(image.get(), visual)) {
            if (!announced) {
                std::fprintf(stderr, "first_dark_frame: the screen is dark before the launch\n");
                return 2;
            }
            std::printf("%.1f\n", read);
            return 0;
        }
        if (!announced) {
            std::printf("watching\n");
            std::fflush(stdout);
            announced = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 1;
}
