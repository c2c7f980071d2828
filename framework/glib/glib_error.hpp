#pragma once

// GLib's error values as the framework's error texts. Private to the framework's GLib-based
// parts (the GTK side, the plugins, the secrets store).

#include <glib.h>
#include <memory>
#include <string>

namespace framework {

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
// Owns a GError set by a failed GLib call.
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// The message of the error that a failed GLib call set, which this frees; "unknown error"
// when the call failed without setting one.
[[nodiscard]] inline std::string take_error_message(GError* error) {
    GErrorPtr owned(error);
    return owned && owned->message ? owned->message : "unknown error";
}

} // namespace framework
