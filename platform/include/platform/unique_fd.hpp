#pragma once

// Ownership of open file descriptors.

#include <utility>

namespace platform {

// The one owner of an open file descriptor: closed when it goes out of scope, moved but never
// copied. Every descriptor the platform opens lives in one of these from the moment it exists.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool is_open() const { return m_fd >= 0; }

    // Hands the descriptor over to a new owner (a DIR*, a child); this one is empty after.
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }

    // Closes the descriptor held (close's own errors are of no use here) and takes `fd`.
    void reset(int fd = -1);

  private:
    int m_fd = -1;
};

} // namespace platform
