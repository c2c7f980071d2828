/*
 * Runs work in a forked child and returns the text the child writes back through a pipe, so
 * whatever prepare changes stays out of the test process. The answer is nullopt when the pipe or
 * fork fails, when the child cannot be reaped, or when prepare refuses.
 */
#include "support/forked_work.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace support {

namespace {

// The child's exit code when prepare fails. It differs from 3, which marks a failed write.
constexpr int not_prepared = 4;

} // namespace

std::optional<std::string> run_forked(const std::function<bool()>& prepare,
                                      const std::function<std::string()>& work) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return std::nullopt;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        if (!prepare())
            ::_exit(not_prepared);
        std::string text = work();
        // A single write. Text longer than the pipe buffer blocks until the parent reads, which
        // the parent does before it waits.
        ssize_t written = ::write(pipe_ends[1], text.data(), text.size());
        ::_exit(written < 0 ? 3 : 0);
    }
    ::close(pipe_ends[1]);
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    // Reads until end of file, which comes when the child exits and its write end closes. Reading
    // before waitpid keeps a large answer from blocking both processes.
    while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_ends[0]);
    int status = 0;
    // A failed fork is only noticed here: with no write end left open, the read loop has already
    // ended at once.
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return std::nullopt;
    if (WIFEXITED(status) && WEXITSTATUS(status) == not_prepared)
        return std::nullopt;
    // Any other exit, including a failed write, still returns whatever text arrived.
    return text;
}

} // namespace support
