#include "lib/run.hpp"

#include "config/app_context.hpp"
#include "framework/app.hpp"
#include "framework/plugins.hpp"
#include "framework/thread.hpp"
#include "lib/dispatch.hpp"
#include "lib/embedded_page.hpp"
#include "secrets/secrets.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace orvik {

namespace {

// The context-creation thread: its role in a 32-character name, and a stack of its own that
// is larger than the main thread's.
constexpr const char* context_thread_name = "generated-app-context-creation-1";
constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;
static_assert(std::char_traits<char>::length(context_thread_name) == 32);

[[noreturn]] void fail(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::_Exit(101);
}

framework::AppContext create_context() {
    std::optional<framework::AppContext> context;
    std::string failure;
    auto finished =
        framework::run_on_named_thread(context_thread_name, context_thread_stack,
                                       [&context, &failure, frontend = embedded_frontend()]() mutable {
                                           auto built = config::build_app_context(std::move(frontend));
                                           if (built)
                                               context = std::move(*built);
                                           else
                                               failure = built.error();
                                       });
    if (!finished && finished.error().starts_with("unable to create thread"))
        fail(finished.error());
    if (!finished)
        failure = finished.error();
    if (!context) {
        std::fprintf(stderr, "thread '%s' failed: %s\n", context_thread_name, failure.c_str());
        fail("the generated application context failed during its creation");
    }
    return std::move(*context);
}

} // namespace

void run() {
    framework::Builder builder;
    builder.plugin(framework::plugins::opener())
        .plugin(framework::plugins::updater())
        .plugin(framework::plugins::process())
        .plugin(framework::plugins::dialog())
        .plugin(framework::plugins::notification())
        .plugin(framework::plugins::secrets_plugin())
        .command_handler({.takes = is_command, .handle = dispatch_command});

    framework::AppContext context = create_context();
    auto app = builder.build(std::move(context));
    if (!app)
        fail("error while running Orvik: " + app.error());
    app->run();
}

} // namespace orvik
