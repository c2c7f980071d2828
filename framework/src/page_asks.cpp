/*
 * Tracks questions sent to page windows and lets a thread block until the matching window answers,
 * the window is dropped, or a time bound passes. open must come first: it stores an unanswered
 * question under a new random hex id. answer fills a question only from the same window and only
 * once, and wait removes the question whatever the outcome.
 */
#include "framework/page_asks.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>
#include <sys/random.h>

namespace framework {

namespace {

// 16 bytes from the kernel's random source, which blocks only before it is first seeded; where
// that call is missing, from the library's random device (the same source, read as a file).
std::string random_id() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // The loop handles getrandom returning fewer bytes than asked or being interrupted. On any
    // other error, the remaining bytes come from random_device.
    while (filled < bytes.size()) {
        ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            std::random_device device;
            for (; filled < bytes.size(); ++filled)
                bytes[filled] = static_cast<std::uint8_t>(device());
        }
    }
    // Each byte becomes two lowercase hex digits, giving a 32-character id.
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    for (std::uint8_t byte : bytes) {
        id += digits[byte >> 4];
        id += digits[byte & 0xf];
    }
    return id;
}

} // namespace

std::string PageAsks::open(std::string window) {
    std::lock_guard lock(m_mutex);
    std::string id = random_id();
    while (m_questions.contains(id))
        id = random_id();
    m_questions.emplace(id, Question{std::move(window), std::nullopt});
    return id;
}

AskAnswer PageAsks::wait(const std::string& id, std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    auto question = m_questions.find(id);
    if (question == m_questions.end())
        return std::unexpected(no_page_answer());
    // wait_for releases the lock while waiting. On a timeout the answer is still empty and becomes
    // no_page_answer.
    m_answered.wait_for(lock, bound, [&] { return question->second.answer.has_value(); });
    AskAnswer answer = question->second.answer.value_or(std::unexpected(no_page_answer()));
    m_questions.erase(question);
    return answer;
}

bool PageAsks::answer(std::string_view id, std::string_view window, AskAnswer answer) {
    std::lock_guard lock(m_mutex);
    auto question = m_questions.find(id);
    // An unknown id, a different window, or a second answer are each refused with false.
    if (question == m_questions.end() || question->second.window != window || question->second.answer)
        return false;
    question->second.answer = std::move(answer);
    m_answered.notify_all();
    return true;
}

void PageAsks::drop_window(std::string_view window, const std::string& reason) {
    std::lock_guard lock(m_mutex);
    for (auto& [id, question] : m_questions) {
        // Questions that already have an answer keep it; only open questions for this window fail
        // with the given reason.
        if (question.window == window && !question.answer)
            question.answer = std::unexpected(reason);
    }
    m_answered.notify_all();
}

} // namespace framework
