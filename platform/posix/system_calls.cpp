/*
 * Wraps each system call the platform uses in a function that takes texts as string_view, answers
 * a SystemResult and hands new descriptors over in a UniqueFd. Path and name arguments go through
 * with_system_text, which refuses a text holding a NUL and then makes the NUL-ended copy the
 * system needs. Calls that can be interrupted go through retrying, and each failure becomes a
 * SystemError holding the call's name and errno through failed. DirStream takes over a folder's
 * descriptor inside a DIR* and lists its entries one at a time, leaving out "." and "..".
 */
#include "system_calls.hpp"

#include "system_path.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::posix {

namespace {

// Reads errno at the moment it is called, so it must come straight after the failing call, before
// anything else can overwrite errno.
std::unexpected<SystemError> failed(std::string_view call) {
    return std::unexpected(SystemError{call, errno});
}

// Runs `call` again while it is interrupted by a signal; answers its last result.
template <typename Call>
auto retrying(Call call) {
    // Loops only on -1 with EINTR, so it suits calls that report failure as -1. An interrupted
    // read (-1, EINTR) is run again, while -1 with EIO is answered at once. The result keeps the
    // call's own type, such as int or ssize_t.
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}

// Any nonzero result counts as failure, which fits calls that answer 0 on success and -1 on
// failure.
SystemResult<void> done(int result, std::string_view call) {
    if (result != 0)
        return failed(call);
    return {};
}

// Runs `call` with `text` as the system takes it, NUL-ended. A text holding a NUL is refused
// instead: cut short there, it would name another file.
template <typename Call>
auto with_system_text(std::string_view text, std::string_view call_name, Call call) -> decltype(call("")) {
    if (auto plain = refuse_nul(call_name, text); !plain)
        return std::unexpected(plain.error());
    // The copy is needed because a string_view need not end in NUL; it lives until the call
    // returns.
    const std::string terminated(text);
    return call(terminated.c_str());
}

} // namespace

SystemResult<UniqueFd> open(std::string_view path, int flags, mode_t mode) {
    return with_system_text(path, "open", [&](const char* text) -> SystemResult<UniqueFd> {
        // The new descriptor is wrapped at once, so it is closed when the result is dropped.
        int fd = retrying([&] { return ::open(text, flags, mode); });
        if (fd < 0)
            return failed("open");
        return UniqueFd(fd);
    });
}

SystemResult<UniqueFd> openat(int folder, std::string_view name, int flags, mode_t mode) {
    return with_system_text(name, "openat", [&](const char* text) -> SystemResult<UniqueFd> {
        int fd = retrying([&] { return ::openat(folder, text, flags, mode); });
        if (fd < 0)
            return failed("openat");
        return UniqueFd(fd);
    });
}

SystemResult<UniqueFd> mkostemp(std::string& pattern, int flags) {
    // Writes the chosen name over the "XXXXXX" in the caller's string, so `pattern` names the
    // created file afterwards. This call is not retried.
    int fd = ::mkostemp(pattern.data(), flags);
    if (fd < 0)
        return failed("mkostemp");
    return UniqueFd(fd);
}

// The descriptor is released before ::close, so the UniqueFd cannot close it a second time.
SystemResult<void> close(UniqueFd fd) {
    // Not retried: after an interrupted close the descriptor is already gone on Linux.
    return done(::close(fd.release()), "close");
}

SystemResult<std::size_t> read(int fd, std::span<std::byte> out) {
    // May answer fewer bytes than `out` holds, and 0 at the end of the file.
    ssize_t got = retrying([&] { return ::read(fd, out.data(), out.size()); });
    if (got < 0)
        return failed("read");
    return static_cast<std::size_t>(got);
}

SystemResult<std::size_t> pread(int fd, std::span<std::byte> out, off_t offset) {
    ssize_t got = retrying([&] { return ::pread(fd, out.data(), out.size(), offset); });
    if (got < 0)
        return failed("pread");
    return static_cast<std::size_t>(got);
}

SystemResult<std::size_t> write(int fd, std::span<const std::byte> data) {
    // May write only part of `data`; write_all loops until everything is written.
    ssize_t put = retrying([&] { return ::write(fd, data.data(), data.size()); });
    if (put < 0)
        return failed("write");
    return static_cast<std::size_t>(put);
}

SystemResult<void> write_all(int fd, std::span<const std::byte> data) {
    while (!data.empty()) {
        auto put = write(fd, data);
        if (!put)
            return std::unexpected(put.error());
        // Moves past what was written. For example, 10 bytes with 4 written leaves a 6-byte span
        // for the next round.
        data = data.subspan(*put);
    }
    return {};
}

SystemResult<void> fchmod(int fd, mode_t mode) {
    return done(::fchmod(fd, mode), "fchmod");
}

SystemResult<void> fsync(int fd) {
    return done(retrying([&] { return ::fsync(fd); }), "fsync");
}

SystemResult<void> flock(int fd, int operation) {
    return done(retrying([&] { return ::flock(fd, operation); }), "flock");
}

SystemResult<std::pair<UniqueFd, UniqueFd>> pipe2(int flags) {
    std::array<int, 2> ends{};
    // On success ends[0] is the read end and ends[1] the write end, and the pair keeps that order.
    if (::pipe2(ends.data(), flags) != 0)
        return failed("pipe2");
    return std::pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

SystemResult<std::size_t> copy_file_range(int from, int to, std::size_t length) {
    // Null offsets make the call use and advance both descriptors' own file offsets.
    ssize_t copied = retrying([&] { return ::copy_file_range(from, nullptr, to, nullptr, length, 0); });
    if (copied < 0)
        return failed("copy_file_range");
    return static_cast<std::size_t>(copied);
}

SystemResult<const void*> mmap_read_only(int fd, std::size_t length) {
    // Maps from offset 0. MAP_PRIVATE together with PROT_READ means the mapping never writes to
    // the file.
    void* address = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED)
        return failed("mmap");
    return address;
}

void munmap(const void* address, std::size_t length) noexcept {
    (void)::munmap(const_cast<void*>(address), length);
}

SystemResult<struct stat> stat(std::string_view path) {
    return with_system_text(
        path, "stat", [](const char* text) -> SystemResult<struct stat> {
            // Zero-initialised so the struct holds defined values; it is returned only on success.
            struct stat info {};
            if (::stat(text, &info) != 0)
                return failed("stat");
            return info;
        });
}

SystemResult<struct stat> lstat(std::string_view path) {
    return with_system_text(
        path, "lstat", [](const char* text) -> SystemResult<struct stat> {
            struct stat info {};
            // Unlike stat, a symbolic link is described itself rather than its target.
            if (::lstat(text, &info) != 0)
                return failed("lstat");
            return info;
        });
}

SystemResult<struct stat> fstat(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failed("fstat");
    return info;
}

SystemResult<struct stat> fstatat(int folder, std::string_view name, int flags) {
    return with_system_text(
        name, "fstatat", [&](const char* text) -> SystemResult<struct stat> {
            struct stat info {};
            if (::fstatat(folder, text, &info, flags) != 0)
                return failed("fstatat");
            return info;
        });
}

namespace {

SystemResult<MountedIdentity> statx_identity(int folder, const char* name, int flags) {
    struct statx info {};
    // stx_mask reports which of the requested fields the kernel filled. A missing mount id becomes
    // 0, as MountedIdentity documents.
    if (::statx(folder, name, flags, STATX_INO | STATX_MNT_ID, &info) != 0)
        return failed("statx");
    return MountedIdentity{
        .device = makedev(info.stx_dev_major, info.stx_dev_minor),
        .inode = static_cast<ino_t>(info.stx_ino),
        .mount = (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : 0,
    };
}

} // namespace

SystemResult<MountedIdentity> mounted_identity(int fd) {
    // The empty name together with AT_EMPTY_PATH makes statx describe `fd` itself. A literal ""
    // holds no NUL, so it skips with_system_text.
    return statx_identity(fd, "", AT_EMPTY_PATH);
}

SystemResult<MountedIdentity> mounted_identity_at(int folder, std::string_view name) {
    return with_system_text(
        name, "statx", [&](const char* text) { return statx_identity(folder, text, AT_SYMLINK_NOFOLLOW); });
}

SystemResult<struct statvfs> statvfs(std::string_view path) {
    return with_system_text(
        path, "statvfs", [](const char* text) -> SystemResult<struct statvfs> {
            struct statvfs info {};
            if (::statvfs(text, &info) != 0)
                return failed("statvfs");
            return info;
        });
}

SystemResult<std::string> readlink(std::string_view path) {
    return with_system_text(path, "readlink", [](const char* text) -> SystemResult<std::string> {
        std::array<char, PATH_MAX> buffer{};
        // ::readlink does not append a NUL, so the string is built from the returned length.
        ssize_t length = ::readlink(text, buffer.data(), buffer.size());
        if (length < 0)
            return failed("readlink");
        // A target that fills the buffer may have been cut short.
        if (static_cast<std::size_t>(length) == buffer.size())
            return std::unexpected(SystemError{"readlink", ENAMETOOLONG});
        return std::string(buffer.data(), static_cast<std::size_t>(length));
    });
}

SystemResult<std::string> realpath(std::string_view path) {
    return with_system_text(path, "realpath", [](const char* text) -> SystemResult<std::string> {
        // Passing nullptr makes realpath allocate the result, and the unique_ptr frees it on every
        // return path.
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text, nullptr), &std::free);
        if (!resolved)
            return failed("realpath");
        return std::string(resolved.get());
    });
}

SystemResult<std::string> getcwd() {
    std::array<char, PATH_MAX> folder{};
    // A working folder longer than PATH_MAX makes getcwd fail, which is answered as a system
    // error.
    if (::getcwd(folder.data(), folder.size()) == nullptr)
        return failed("getcwd");
    return std::string(folder.data());
}

SystemResult<void> access(std::string_view path, int mode) {
    return with_system_text(path, "access",
                            [&](const char* text) { return done(::access(text, mode), "access"); });
}

SystemResult<void> mkdir(std::string_view path, mode_t mode) {
    return with_system_text(path, "mkdir",
                            [&](const char* text) { return done(::mkdir(text, mode), "mkdir"); });
}

SystemResult<void> mkdirat(int folder, std::string_view name, mode_t mode) {
    return with_system_text(name, "mkdirat",
                            [&](const char* text) { return done(::mkdirat(folder, text, mode), "mkdirat"); });
}

SystemResult<void> rename(std::string_view from, std::string_view to) {
    // `from` is checked before `to`. A NUL in either is refused before rename runs.
    return with_system_text(from, "rename", [&](const char* from_text) {
        return with_system_text(
            to, "rename", [&](const char* to_text) { return done(::rename(from_text, to_text), "rename"); });
    });
}

SystemResult<void> renameat(int from_folder, std::string_view from, int to_folder, std::string_view to) {
    return with_system_text(from, "renameat", [&](const char* from_text) {
        return with_system_text(to, "renameat", [&](const char* to_text) {
            return done(::renameat(from_folder, from_text, to_folder, to_text), "renameat");
        });
    });
}

SystemResult<void> unlink(std::string_view path) {
    return with_system_text(path, "unlink", [](const char* text) { return done(::unlink(text), "unlink"); });
}

SystemResult<void> unlinkat(int folder, std::string_view name, int flags) {
    return with_system_text(name, "unlinkat", [&](const char* text) {
        return done(::unlinkat(folder, text, flags), "unlinkat");
    });
}

SystemResult<pid_t> fork() {
    // Answers 0 in the child and the child's pid in the parent, so callers branch on the value.
    pid_t pid = ::fork();
    if (pid < 0)
        return failed("fork");
    return pid;
}

SystemResult<int> waitpid(pid_t pid, int options) {
    int status = 0;
    // Answers the raw status word, for the W* macros to decode.
    if (retrying([&] { return ::waitpid(pid, &status, options); }) < 0)
        return failed("waitpid");
    return status;
}

SystemResult<void> kill(pid_t pid, int signal) {
    return done(::kill(pid, signal), "kill");
}

SystemResult<UniqueFd> pidfd_open(pid_t pid) {
    // Made through syscall with flags 0. syscall answers -1 and sets errno on failure, so failed
    // sees the right code.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return failed("pidfd_open");
    return UniqueFd(fd);
}

SystemResult<bool> process_has_ended(int pidfd) {
    ::pollfd watch{.fd = pidfd, .events = POLLIN, .revents = 0};
    // A pidfd becomes readable once its process ends. The timeout of 0 makes poll check without
    // waiting, so a count above 0 means ended.
    int ready = retrying([&] { return ::poll(&watch, 1, 0); });
    if (ready < 0)
        return failed("poll");
    return ready > 0;
}

SystemResult<DirStream> DirStream::open(UniqueFd folder) {
    DIR* dir = ::fdopendir(folder.get());
    if (dir == nullptr)
        return failed("fdopendir");
    (void)folder.release(); // the DIR* owns it now
    return DirStream(dir);
}

DirStream& DirStream::operator=(DirStream&& other) noexcept {
    // The self-move check keeps the stream from closing its own DIR and then taking it back.
    if (this != &other) {
        if (m_dir != nullptr)
            ::closedir(m_dir);
        m_dir = std::exchange(other.m_dir, nullptr);
    }
    return *this;
}

DirStream::~DirStream() {
    if (m_dir != nullptr)
        ::closedir(m_dir);
}

SystemResult<std::optional<DirRecord>> DirStream::next() {
    for (;;) {
        // readdir answers null both at the end and on error, and only a reset errno that changes
        // tells the two apart.
        errno = 0;
        const dirent* record = ::readdir(m_dir);
        if (record == nullptr) {
            if (errno != 0)
                return failed("readdir");
            return std::optional<DirRecord>{};
        }
        const char* name = record->d_name;
        // Matches exactly "." and "..", so names like ".hidden" or "..x" are kept, because their
        // next character is not NUL.
        bool dot_or_dot_dot = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
        if (!dot_or_dot_dot)
            return DirRecord{name, record->d_type};
    }
}

int DirStream::fd() const {
    // The descriptor still belongs to the DIR*, so callers use it for *at calls but must not close
    // it.
    return ::dirfd(m_dir);
}

} // namespace platform::posix
