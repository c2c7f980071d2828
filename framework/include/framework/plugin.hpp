#pragma once

#include "framework/context.hpp"
#include "framework/json.hpp"
#include "framework/operations.hpp"

#include <expected>
#include <functional>
#include <string>

namespace framework {

// What a plugin gets when the application is built.
struct PluginSetup {
    OperationRegistry& operations;
    const Json* config; // the plugin's section of the configuration, null when it has none
    const AppContext& context;
};

// A plugin: its operations (registered by `init`) and an optional page script that the
// framework injects into every page before the page's own scripts.
struct Plugin {
    std::string name;
    std::string page_script;
    std::function<std::expected<void, std::string>(PluginSetup&)> init;
};

} // namespace framework
