#pragma once

#include "framework/plugin.hpp"

namespace framework::plugins {

// Opens URLs (within the opener's URL scope) in the desktop's default handler and reveals
// files in their folder; its page script hands external link clicks to it.
[[nodiscard]] Plugin opener();
// Launcher self-update: check, download and install, with progress events.
[[nodiscard]] Plugin updater();
// Exit and restart of this process.
[[nodiscard]] Plugin process();
// Native file and folder pickers and message boxes; replaces window.alert and window.confirm.
[[nodiscard]] Plugin dialog();
// Desktop notifications; replaces the page's Notification object.
[[nodiscard]] Plugin notification();

} // namespace framework::plugins
