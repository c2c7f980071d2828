#pragma once

#include "framework/command.hpp"
#include "framework/json.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace support {

// Collects what a command call sends back: its one answer and the events it emits.
class CallRecorder {
  public:
    struct Event {
        std::string name;
        std::string payload_json;
    };

    // Waits for the answer (bounded); none if it did not come in time.
    std::optional<framework::Reply::Answer>
    wait_answer(std::chrono::milliseconds limit = std::chrono::seconds(30));
    std::vector<Event> events();
    int answer_count();

    void record_answer(framework::Reply::Answer answer);
    void record_event(const std::string& name, const std::string& payload);

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<framework::Reply::Answer> m_answers;
    std::vector<Event> m_events;
};

// A runtime and an application handle whose events go to the recorder of each call.
class CommandHarness {
  public:
    // Stands in for the page that the back end asks (AppHandle::ask): given the window and the
    // event, the page's answer.
    using PageAnswerer =
        std::function<framework::AskAnswer(const std::string& window, const std::string& event)>;

    CommandHarness();

    // From now on the back end's questions are answered by `answerer`, at once; until then no
    // page listens and each question ends unanswered.
    void answer_page_asks(PageAnswerer answerer);

    // A call of `name` with `payload`; its answer and its events go to the returned recorder.
    std::pair<framework::CommandCall, std::shared_ptr<CallRecorder>> make_call(std::string name,
                                                                               framework::Payload payload);
    framework::AppHandle app(std::shared_ptr<CallRecorder> recorder);
    framework::Runtime& runtime() { return *m_runtime; }

  private:
    std::shared_ptr<framework::Runtime> m_runtime;
    std::shared_ptr<framework::PageAsks> m_asks = std::make_shared<framework::PageAsks>();
    std::shared_ptr<PageAnswerer> m_answerer = std::make_shared<PageAnswerer>();
};

// What a call sent back: whether it succeeded, the answer's JSON text (or the error text) and
// the events it emitted.
struct CallOutcome {
    bool ok = false;
    std::string text;
    std::vector<CallRecorder::Event> events;

    // The answer's text read as a JSON string.
    [[nodiscard]] std::string value() const;
};

// Sends a call of `name` through the command table and waits (bounded) for its answer. A call
// that is not dispatched or not answered in time fails the test; it then gives "no answer".
CallOutcome dispatch_call(CommandHarness& harness, const std::string& name, framework::Json payload,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

// The same on a harness of its own.
CallOutcome dispatch_call(const std::string& name, framework::Json payload,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace support
