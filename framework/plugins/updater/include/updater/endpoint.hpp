#pragma once

#include <string>
#include <string_view>

namespace updater {

// This build's platform as the update endpoint names it.
inline constexpr std::string_view k_target = "linux";
inline constexpr std::string_view k_arch = "x86_64";

struct EndpointValues {
    std::string_view target = k_target;
    std::string_view arch = k_arch;
    std::string_view current_version;
};

// Replaces {{target}}, {{arch}} and {{current_version}} in an endpoint URL, also where the
// braces are percent-encoded (%7B%7Bname%7D%7D, either letter case), as URL parsers leave them.
[[nodiscard]] std::string render_endpoint(std::string_view endpoint, const EndpointValues& values);

} // namespace updater
