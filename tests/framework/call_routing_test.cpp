/*
 * Sends calls through route_call with one set of permission tables, a command handler for the
 * program and an operation registry, then checks the text each call is answered with. Router
 * assembles that set afresh per test. Its handler takes only "greet", and it has two operations,
 * one run on the main thread and one on a worker, both recording what reached them into a shared
 * Routed. Refused calls must be answered with their text and reach neither the handler nor any
 * operation.
 */
#include "framework/call_routing.hpp"

#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using framework::CallOrigin;
using framework::ExecutionContext;
using framework::Json;

namespace {

// Names the calling thread so operations can record where they ran. 16 bytes is the Linux limit
// for a thread name including its terminator, and the zero fill leaves an empty name if the call
// fails.
std::string thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Two operations granted to the window "main" from own content; "dialog.open" is granted
// but has no registry entry.
framework::PermissionTables tables() {
    framework::CommandPermission main_own{.windows = {"main"}, .webviews = {}};
    framework::PermissionTables tables;
    for (const char* key : {"windows:minimize", "windows:outer_size", "dialog:open"})
        tables.allowed[key] = {main_own};
    return tables;
}

// What reached the program's handler or an operation, and the call's answer.
struct Routed {
    std::vector<std::string> commands;
    // Only the last call's payload is kept; each new call overwrites it.
    std::optional<framework::Payload> command_payload;
    std::vector<std::string> operations; // "<name> from <window label> on <thread>"
    std::optional<Json> operation_payload;
    // Set to nullptr by a worker operation, which is given no window.
    framework::Window* operation_window = nullptr;
};

struct Router {
    framework::PermissionTables permissions = tables();
    framework::OperationRegistry operations;
    framework::CommandHandler handler;
    std::shared_ptr<framework::Runtime> runtime = std::make_shared<framework::Runtime>();
    // Shared with the callbacks by value capture, so they write into the same record without
    // depending on the Router's address.
    std::shared_ptr<Routed> routed = std::make_shared<Routed>();
    // A fake address that operations may compare but must not dereference; the main-thread test
    // checks it arrives unchanged.
    framework::Window* const window = reinterpret_cast<framework::Window*>(0x1000); // never used

    Router() {
        handler.takes = [](std::string_view name) { return name == "greet"; };
        handler.handle = [routed = routed](framework::CommandCall call) {
            routed->commands.push_back(call.name);
            routed->command_payload = call.payload;
            call.reply.resolve("hello");
        };
        auto record = [routed = routed](framework::OperationCall& call) -> framework::CommandResult {
            routed->operations.push_back(call.name + " from " + call.window_label + " on " + thread_name());
            routed->operation_payload = call.payload;
            routed->operation_window = call.window;
            return Json(true);
        };
        operations.add("window.minimize", framework::RunOn::main_thread, record);
        operations.add("window.outer_size", framework::RunOn::worker, record);
    }

    // Routes one call and waits for its answer: "ok <json>" or "error <text>".
    std::string call(std::string name, Json payload, const CallOrigin& origin) {
        // The promise lives in a shared_ptr owned by the reply callback, so an answer that comes
        // after call() gave up still has somewhere to go.
        auto answer = std::make_shared<std::promise<framework::Reply::Answer>>();
        auto answered = answer->get_future();
        framework::Reply reply([answer](framework::Reply::Answer a) { answer->set_value(std::move(a)); });
        framework::route_call({permissions, handler, operations, framework::AppHandle(runtime, {})},
                              {std::move(name), std::move(payload), origin, window, std::move(reply)});
        // A bounded wait turns a lost reply into "no answer" instead of a hung test.
        if (answered.wait_for(10s) != std::future_status::ready)
            return "no answer";
        auto a = answered.get();
        return (a.ok ? "ok " : "error ") + a.text;
    }
};

const CallOrigin own_main{"main", "", ExecutionContext::local, "orvik://localhost/index.html"};
// Same window as own_main but from remote content, which the cases expect to be refused.
const CallOrigin remote_main{"main", "", ExecutionContext::remote, "https://example.org/"};
const CallOrigin own_other{"second", "", ExecutionContext::local, "orvik://localhost/index.html"};

TEST(CallRouting, EveryRefusalIsAnsweredWithItsText) {
    struct Case {
        std::string name;
        const CallOrigin* origin;
        std::string answer;
    };
    // greet is refused by origin before the handler sees it. A name nothing claims is not found,
    // even the empty one, which leaves two spaces in the text. window.maximize lacks a grant, and
    // dialog.open passes the grant but has no registry entry.
    const Case cases[] = {
        {"greet", &remote_main, "error Command greet not allowed"},
        {"greet", &own_other, "error Command greet not allowed"},
        {"wave", &own_main, "error Command wave not found"},
        {"", &own_main, "error Command  not found"},
        {"window.minimize", &own_other, "error Command window.minimize not allowed"},
        {"window.maximize", &own_main, "error Command window.maximize not allowed"},
        {"dialog.open", &own_main, "error dialog.open is not supported on this platform"},
    };
    for (const Case& c : cases) {
        // A fresh Router per case keeps one case's records out of the next.
        Router router;
        EXPECT_EQ(router.call(c.name, Json::object(), *c.origin), c.answer) << c.name;
        EXPECT_TRUE(router.routed->commands.empty()) << c.name;
        EXPECT_TRUE(router.routed->operations.empty()) << c.name;
    }
}

TEST(CallRouting, TheProgramsCommandsGoToItsHandlerWithTheirPayload) {
    Router router;
    EXPECT_EQ(router.call("greet", Json{{"to", "you"}}, own_main), "ok \"hello\"");
    EXPECT_EQ(router.routed->commands, std::vector<std::string>{"greet"});
    EXPECT_EQ(std::get<Json>(*router.routed->command_payload), (Json{{"to", "you"}}));
    // An array of bytes is bytes; another array, its JSON text as bytes.
    EXPECT_EQ(router.call("greet", Json::parse("[1,2,255]"), own_main), "ok \"hello\"");
    EXPECT_EQ(std::get<framework::BytesPayload>(*router.routed->command_payload),
              (framework::BytesPayload{1, 2, 255}));
    EXPECT_EQ(router.call("greet", Json::parse("[1,256]"), own_main), "ok \"hello\"");
    // The expected bytes are the compact JSON text of the array.
    std::string text = "[1,256]";
    EXPECT_EQ(std::get<framework::BytesPayload>(*router.routed->command_payload),
              framework::BytesPayload(text.begin(), text.end()));
}

// A main-thread operation runs before route_call returns, with the window; a worker one on a
// runtime worker, without. A missing payload is an empty object.
TEST(CallRouting, OperationsRunWhereTheirEntrySays) {
    Router router;
    // Captured here because the main-thread operation should report this very thread's name.
    const std::string here = thread_name();
    EXPECT_EQ(router.call("window.minimize", Json(nullptr), own_main), "ok true");
    EXPECT_EQ(router.routed->operations.back(), "window.minimize from main on " + here);
    EXPECT_EQ(router.routed->operation_window, router.window);
    EXPECT_EQ(*router.routed->operation_payload, Json::object());

    EXPECT_EQ(router.call("window.outer_size", Json{{"x", 1}}, own_main), "ok true");
    // worker is the name the runtime's threads carry, as this expectation requires.
    EXPECT_EQ(router.routed->operations.back(), "window.outer_size from main on worker");
    EXPECT_EQ(router.routed->operation_window, nullptr);
    EXPECT_EQ(*router.routed->operation_payload, (Json{{"x", 1}}));
}

} // namespace
