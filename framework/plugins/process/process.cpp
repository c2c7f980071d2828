/*
 * Provides process.exit and process.restart. Both end through end_process, which flushes stdio and
 * calls _Exit, so no destructors or atexit handlers run. Restart first spawns the running
 * executable again and only then exits.
 */
#include "framework/app.hpp"
#include "framework/args.hpp"
#include "framework/plugins.hpp"
#include "glib_error.hpp"

#include <cstdio>
#include <cstdlib>
#include <glib.h>
#include <string>
#include <unistd.h>

namespace framework::plugins {

namespace {

[[noreturn]] void end_process(int code) {
    // _Exit does not flush stdio buffers, so the flushes are done here to keep pending output.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

// The running executable, also after an update replaced it on disk (the link then ends in
// " (deleted)" and the new file has the old path).
std::expected<std::string, std::string> current_executable() {
    gchar* target = g_file_read_link("/proc/self/exe", nullptr);
    if (target == nullptr)
        return std::unexpected(std::string("cannot find the running executable"));
    std::string path = target;
    g_free(target);
    constexpr std::string_view deleted = " (deleted)";
    // The suffix is stripped only when no file exists under the literal name, so a file really
    // named with " (deleted)" keeps its name. For example, "/opt/app/run (deleted)" becomes
    // "/opt/app/run".
    if (path.ends_with(deleted) && !g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
        path.resize(path.size() - deleted.size());
    return path;
}

} // namespace

Plugin process() {
    Plugin plugin;
    plugin.name = "process";
    plugin.init = [](PluginSetup& setup) -> std::expected<void, std::string> {
        setup.operations.add("process.exit", RunOn::main_thread, [](OperationCall& call) -> CommandResult {
            // The exit code defaults to 0 and is narrowed to int.
            end_process(static_cast<int>(ArgReader(call).optional_integer("code").value_or(0)));
        });
        setup.operations.add("process.restart", RunOn::main_thread, [](OperationCall&) -> CommandResult {
            auto executable = current_executable();
            if (!executable)
                return std::unexpected(executable.error());
            // Released before spawning, so the new process does not start while this one still
            // holds the single instance.
            release_single_instance();
            // The new process gets only its own path as argv, not this process's arguments.
            gchar* argv[] = {executable->data(), nullptr};
            GError* error = nullptr;
            // If the spawn fails, the error is returned and this process keeps running.
            if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error))
                return std::unexpected(take_error_message(error));
            end_process(0);
        });
        return {};
    };
    return plugin;
}

} // namespace framework::plugins
