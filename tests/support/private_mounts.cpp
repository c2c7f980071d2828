/*
 * Runs work in a forked child with mounts of its own and mounts a tmpfs or a bind mount there;
 * both mount helpers turn the system call's result into text, empty on success.
 */
#include "support/private_mounts.hpp"

#include "support/forked_work.hpp"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace support {

namespace {

std::string result_of(int mounted) {
    return mounted == 0 ? std::string() : std::string(std::strerror(errno));
}

} // namespace

std::optional<std::string> run_with_private_mounts(const std::function<std::string()>& work) {
    auto private_mounts = [] {
        // The namespace is split off first, then every mount below / is made private recursively,
        // so later mounts do not spread back to the parent's view.
        return ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    };
    return run_forked(private_mounts, work);
}

std::string mount_tmpfs(const std::string& folder) {
    return result_of(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m"));
}

std::string mount_bind(const std::string& from, const std::string& folder) {
    return result_of(::mount(from.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr));
}

} // namespace support
