#pragma once

// Questions that the back end puts to the page of one window, each answered once by that page
// through the operation "ask.answer". A question goes out as an event that carries only its id
// (128 random bits): what the page answers never travels in an event, and only the page the
// question was sent to can answer it, by that id. Any thread.

#include "framework/json.hpp"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace framework {

// The page's answer: its value, or the text of why it gave none.
using AskAnswer = std::expected<Json, std::string>;

class PageAsks {
  public:
    // Opens a question to the page of `window` and answers its id: 32 lowercase hexadecimal digits
    // from the system's random source.
    [[nodiscard]] std::string open(std::string window);

    // Waits at most `bound` for the answer to `id`, then forgets the question either way. A question
    // left unanswered gives "no answer from the page".
    [[nodiscard]] AskAnswer wait(const std::string& id, std::chrono::milliseconds bound);

    // The page of `window` answers `id`. False, and nothing changes, when no open question of that
    // window has this id: one never asked, asked of another window, answered already or given up.
    bool answer(std::string_view id, std::string_view window, AskAnswer answer);

    // Ends every open question of `window` with `reason`: its page is gone and will not answer.
    void drop_window(std::string_view window, const std::string& reason);

  private:
    struct Question {
        std::string window;
        std::optional<AskAnswer> answer;
    };

    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::map<std::string, Question, std::less<>> m_questions;
};

[[nodiscard]] inline std::string no_page_answer() {
    return "no answer from the page";
}

} // namespace framework
