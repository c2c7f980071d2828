#include "support/private_mounts.hpp"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

namespace {

constexpr int no_namespace = 4;

std::string result_of(int mounted) {
    return mounted == 0 ? std::string() : std::string(std::strerror(errno));
}

} // namespace

std::optional<std::string> run_with_private_mounts(const std::function<std::string()>& work) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return std::nullopt;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(no_namespace);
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
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return std::nullopt;
    if (WIFEXITED(status) && WEXITSTATUS(status) == no_namespace)
        return std::nullopt;
    return text;
}

std::string mount_tmpfs(const std::string& folder) {
    return result_of(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m"));
}

std::string mount_bind(const std::string& from, const std::string& folder) {
    return result_of(::mount(from.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr));
}

} // namespace support
