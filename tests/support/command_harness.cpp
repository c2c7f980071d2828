/*
 * Runs a named command through orvik::dispatch_command and collects everything it sends back.
 * CommandHarness owns a Runtime and builds each CommandCall with a fresh CallRecorder. The call's
 * reply and app events fill that recorder under one mutex and condition variable. dispatch_call
 * waits for the first answer up to a time limit, then bundles ok, text and the events seen so far.
 * Page asks from a command are answered by whatever answer_page_asks last installed, or refused
 * when nothing is installed.
 */
#include "support/command_harness.hpp"

#include "lib/dispatch.hpp"

#include <gtest/gtest.h>

namespace support {

// Waits until any answer arrives or the limit passes. Only the first answer is returned; a later
// one is kept but never seen here.
std::optional<framework::Reply::Answer> CallRecorder::wait_answer(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, limit, [&] { return !m_answers.empty(); }))
        return std::nullopt;
    return m_answers.front();
}

std::vector<CallRecorder::Event> CallRecorder::events() {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can read it while the command keeps recording.
    return m_events;
}

int CallRecorder::answer_count() {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_answers.size());
}

void CallRecorder::record_answer(framework::Reply::Answer answer) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(answer));
    m_changed.notify_all();
}

void CallRecorder::record_event(const std::string& name, const std::string& payload) {
    std::lock_guard lock(m_mutex);
    m_events.push_back({name, payload});
    m_changed.notify_all();
}

CommandHarness::CommandHarness() : m_runtime(std::make_shared<framework::Runtime>()) {}

// m_answerer is shared with every page channel already built, so setting it also changes how asks
// from earlier calls are answered.
void CommandHarness::answer_page_asks(PageAnswerer answerer) {
    *m_answerer = std::move(answerer);
}

framework::AppHandle CommandHarness::app(std::shared_ptr<CallRecorder> recorder) {
    framework::PageChannel page{
        m_asks, [asks = m_asks, answerer = m_answerer](const std::string& window, const std::string& event,
                                                       const std::string& id) {
            // With no answerer installed, the ask is answered with the error "no page listens"
            // instead of being left waiting.
            framework::AskAnswer answer =
                *answerer ? (*answerer)(window, event) : std::unexpected(std::string("no page listens"));
            (void)asks->answer(id, window, std::move(answer));
        }};
    return framework::AppHandle(
        m_runtime,
        [recorder](const std::string& name, const std::string& payload) {
            recorder->record_event(name, payload);
        },
        std::move(page));
}

std::pair<framework::CommandCall, std::shared_ptr<CallRecorder>>
CommandHarness::make_call(std::string name, framework::Payload payload) {
    auto recorder = std::make_shared<CallRecorder>();
    framework::CommandCall call{
        .name = std::move(name),
        .payload = std::move(payload),
        .app = app(recorder),
        .reply = framework::Reply(
            [recorder](framework::Reply::Answer a) { recorder->record_answer(std::move(a)); }),
    };
    return {std::move(call), recorder};
}

// The answer text is JSON; this parses it and reads it as a string.
std::string CallOutcome::value() const {
    return framework::Json::parse(text).get<std::string>();
}

CallOutcome dispatch_call(CommandHarness& harness, const std::string& name, framework::Json payload,
                          std::chrono::milliseconds limit) {
    auto [call, recorder] = harness.make_call(name, std::move(payload));
    // An unknown name is reported as a failure but still dispatched, so its answer is checked too.
    EXPECT_TRUE(orvik::is_command(name)) << name << " is no command";
    orvik::dispatch_command(std::move(call));
    auto answer = recorder->wait_answer(limit);
    // With no answer in time, the test fails and gets ok false with "no answer", so the caller's
    // own checks fail readably.
    if (!answer) {
        ADD_FAILURE() << name << " did not answer";
        return {false, "no answer", {}};
    }
    // Events are read once the answer has arrived, so any event sent after that is missed.
    return {answer->ok, answer->text, recorder->events()};
}

CallOutcome dispatch_call(const std::string& name, framework::Json payload, std::chrono::milliseconds limit) {
    // Each call without a harness gets its own, so no Runtime or page answerer is shared between
    // calls.
    CommandHarness harness;
    return dispatch_call(harness, name, std::move(payload), limit);
}

} // namespace support
