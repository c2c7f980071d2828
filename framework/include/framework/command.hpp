#pragma once

// The command frame. A page's call of one of the program's commands arrives as a `CommandCall`: its
// name, payload, the `AppHandle` and a one-shot `Reply`. The framework hands it to the program's
// `CommandHandler` only when `takes` accepts the name, and answers a refused name itself. The
// handler reads the arguments with `ArgReader` (args.hpp), runs the command wherever it likes and
// answers through the reply from any thread: the answer reaches the page on the main thread.
// Framework and plugin operations use the same `Reply` (operations.hpp). framework/README.md
// follows a call from the page to its answer and names the threads.

#include "framework/json.hpp"
#include "framework/page_asks.hpp"
#include "framework/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace framework {

// What a command answers: a JSON value, or an error text that rejects the page's call.
using CommandResult = std::expected<Json, std::string>;

// Delivers one rendered event to the listeners of `event` in every window's page.
using EventDelivery = std::function<void(const std::string& event, const std::string& payload_json)>;

// Delivers the event of the question `id` to the page of the window `target` only, with {"id": id}
// as its payload. A delivery that finds no page listening there ends the question at once.
using AskDelivery =
    std::function<void(const std::string& target, const std::string& event, const std::string& id)>;

// The way questions reach the pages and their answers come back; empty when no page can be asked.
struct PageChannel {
    std::shared_ptr<PageAsks> asks;
    AskDelivery deliver;
};

// The application as a command sees it: the runtime its tasks run on, the event emitter and the
// questions to a page. Every call carries a copy, so a copy shares what it holds: one count.
class AppHandle {
  public:
    AppHandle(std::shared_ptr<Runtime> runtime, EventDelivery delivery, PageChannel page = {})
        : m_parts(std::make_shared<const Parts>(
              Parts{std::move(runtime), std::move(delivery), std::move(page)})) {}

    [[nodiscard]] Runtime& runtime() const { return *m_parts->runtime; }

    // Sends `payload` to every page's listeners of `event`; refuses names outside
    // letters, digits and - / : _ and sends nothing then.
    std::expected<void, std::string> emit(std::string_view event, const Json& payload) const;

    // Asks the page of the window `target` through `event`, whose payload is {"id": <question id>},
    // and waits at most `bound` for what that page answers with "ask.answer". Blocks: never call it
    // on the main thread, where the answer arrives.
    [[nodiscard]] AskAnswer ask(std::string_view target, std::string_view event,
                                std::chrono::milliseconds bound) const;

  private:
    struct Parts {
        std::shared_ptr<Runtime> runtime;
        EventDelivery delivery;
        PageChannel page;
    };
    std::shared_ptr<const Parts> m_parts;
};

[[nodiscard]] bool is_valid_event_name(std::string_view name);

// The one-shot answer channel of a page's pending call. Answering twice is a no-op;
// a reply dropped unanswered rejects the call so the page never waits forever.
class Reply {
  public:
    struct Answer {
        bool ok;
        std::string text; // compact JSON on success, the error text on failure
    };
    using Sink = std::function<void(Answer)>;

    explicit Reply(Sink sink) : m_sink(std::move(sink)) {}
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&&) noexcept = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void resolve(const Json& value) { send({true, to_compact_json(value)}); }
    void reject(std::string error) { send({false, std::move(error)}); }
    void answer(const CommandResult& result) {
        if (result)
            resolve(*result);
        else
            reject(result.error());
    }

  private:
    void send(Answer answer);
    Sink m_sink;
};

// Binary data (or an array) passed in place of the argument object.
using BytesPayload = std::vector<std::uint8_t>;
using Payload = std::variant<Json, BytesPayload>;

// One call of a command, as the framework hands it to the command handler.
struct CommandCall {
    std::string name;
    Payload payload;
    AppHandle app;
    Reply reply;
};

// The application's command handler. The framework hands `handle` only the calls whose name
// `takes` accepts, and itself answers every other call with "Command <name> not found";
// `handle` answers each call it gets once through its reply (a reply dropped unanswered
// rejects the page's call). The default handler takes no name.
struct CommandHandler {
    std::function<bool(std::string_view name)> takes;
    std::function<void(CommandCall)> handle;
};

[[nodiscard]] inline std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

} // namespace framework
