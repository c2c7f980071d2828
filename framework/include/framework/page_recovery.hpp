#pragma once

// What a window does when its page's web process ends: the rules, without the window system.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string_view>

namespace framework {

// How often a window reloads its page after the page's web process ended: at most `limit`
// reloads within any span of `span`. Past that the page is taken to keep failing, and the
// window says so instead of reloading again.
class ReloadBound {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t default_limit = 3;
    static constexpr Clock::duration default_span = std::chrono::minutes(1);

    explicit ReloadBound(std::size_t limit = default_limit, Clock::duration span = default_span)
        : m_limit(limit), m_span(span) {}

    // Whether a reload at `now` stays within the bound; a reload that does is counted.
    [[nodiscard]] bool try_reload(Clock::time_point now);

    // Forgets the reloads so far: the user asked for the page again.
    void reset() { m_reloads.clear(); }

  private:
    std::size_t m_limit;
    Clock::duration m_span;
    std::deque<Clock::time_point> m_reloads; // within the last span, oldest first
};

// Whether a navigation to `uri` reaches the window's own entry document `entry` (its address,
// a query or a fragment aside). Other addresses of the page's origin, such as its script and
// style assets, are no documents to show.
[[nodiscard]] bool is_entry_document(std::string_view uri, std::string_view entry);

} // namespace framework
