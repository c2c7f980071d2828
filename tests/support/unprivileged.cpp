#include "support/unprivileged.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace support {

std::string run_unprivileged(const std::function<std::string()>& work) {
    if (::geteuid() != 0)
        return work();
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        constexpr uid_t nobody = 65534;
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(2);
        std::string text = work();
        ssize_t written = ::write(pipe_ends[1], text.data(), text.size());
        ::_exit(written < 0 ? 3 : 0);
    }
    ::close(pipe_ends[1]);
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_ends[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return text;
}

} // namespace support
