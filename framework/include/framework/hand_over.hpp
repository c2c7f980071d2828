#pragma once

// One value handed from one thread to another that waits a short while for it, without a lock
// or a wake-up: the waiter looks for the value until a bound, then closes the hand-over; a value
// offered after that is given back, and the giver delivers it some other way. The window's
// message handler waits this way for a command's answer from a worker, so that a quick answer
// goes back to the page before the handler returns instead of through the main loop.
//
// Each side acts once: one `offer`, one `wait_for`, from any two threads, in either order.
// `offer` touches the hand-over last when it succeeds, so the value may own the hand-over's
// owner: the waiter may release it as soon as it has the value.

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

namespace framework {

template <class T>
class HandOver {
  public:
    HandOver() = default;
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // Hands `value` to the waiter, who has it once `wait_for` returns (or at once when it has
    // not begun). Answers the value back when the waiter has stopped waiting.
    [[nodiscard]] std::optional<T> offer(T value) {
        m_value.emplace(std::move(value));
        Phase expected = Phase::open;
        if (m_phase.compare_exchange_strong(expected, Phase::handed, std::memory_order_acq_rel))
            return std::nullopt;
        std::optional<T> back = std::move(m_value);
        m_value.reset();
        return back;
    }

    // Waits at most `bound` for the offered value; answers nothing when none came by then, and
    // from then on every offer is given back. It lets other threads have its core while it
    // looks, so that a busy machine does not take the core from it for long.
    [[nodiscard]] std::optional<T> wait_for(std::chrono::microseconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (m_phase.load(std::memory_order_acquire) == Phase::open &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        Phase expected = Phase::open;
        if (m_phase.compare_exchange_strong(expected, Phase::closed, std::memory_order_acq_rel))
            return std::nullopt;
        std::optional<T> value = std::move(m_value);
        m_value.reset();
        return value;
    }

  private:
    enum class Phase { open, handed, closed };
    std::atomic<Phase> m_phase{Phase::open};
    std::optional<T> m_value; // written by the giver before `handed`, read by the waiter after it
};

} // namespace framework
