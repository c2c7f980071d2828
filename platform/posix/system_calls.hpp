#pragma once

// Start here to find your way around the platform, the layer that holds everything the
// program needs from the system and its libraries.
//
// How it is built:
//  - include/platform/: the public headers, small value types and functions. Where a failure
//    comes from the system, the error is a SystemError (os_error.hpp: the call's name and its
//    errno, SystemResult<T>), handed up unchanged; the layers above ask its code and render its
//    text where they compose their own. Where it does not (JSON, the zip format, HTTP), the
//    error is a text (std::expected<T, std::string>). The layers above (framework/, src/)
//    include only these; no system header and no system library reaches them (the libraries are linked
//    privately to this layer).
//  - posix/: the one implementation so far. This header, private to the platform, is its
//    bottom: one thin wrapper per system call that the platform makes. Each one retries an
//    interrupted call (EINTR) where that is safe, hands descriptors over in a UniqueFd and
//    fails with a SystemError that names the call and keeps its errno. A call the platform
//    needs and has no wrapper for gets one here, built the same way.
//  - On these wrappers alone: files and folders (files.hpp, which maps the file layer), open
//    files (file_handles.hpp), staged files (staged_file.hpp), processes (process.hpp) and free
//    space (disk_space.hpp). Only code that must stay async-signal-safe after fork
//    (process.cpp's child side) calls the system directly.
//  - Beside them, on their libraries: the HTTP client (libcurl), SHA-256 (OpenSSL), the zip
//    reader and its decoders (zip/: zlib, bzip2, liblzma, zstd), the strict JSON reader.
//
// SystemError's text is what users see of a system error, "<message> (os error N)". The wrappers
// take paths and names as texts and refuse one holding a NUL (SystemError::nul_in, through
// refuse_nul in system_path.hpp) before the system sees it cut short. Where a public function
// refuses something itself, it answers the same value with the errno the system gives for such a
// case (`refusal` below), so that code above never makes an error up.

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <utility>

namespace platform::posix {

// A failed system call, the public error value (os_error.hpp): the wrappers answer it, and so do
// the platform's public functions, unchanged.
using platform::SystemError;
using platform::SystemResult;

// A call that the platform refuses itself, as the system would refuse it: the same value with the
// errno the system gives for such a case.
[[nodiscard]] inline std::unexpected<SystemError> refusal(std::string_view call, int code) {
    return std::unexpected(SystemError::refused(call, code));
}

// Descriptors and their files.
[[nodiscard]] SystemResult<UniqueFd> open(std::string_view path, int flags, mode_t mode = 0);
[[nodiscard]] SystemResult<UniqueFd> openat(int folder, std::string_view name, int flags, mode_t mode = 0);
// An unused name made from `pattern`, whose last six characters are "XXXXXX", created and opened.
[[nodiscard]] SystemResult<UniqueFd> mkostemp(std::string& pattern, int flags);
// Closes `fd` and reports what close found (a write error kept back until now); the descriptor
// is gone either way. Where that report is of no use, dropping the UniqueFd closes it.
[[nodiscard]] SystemResult<void> close(UniqueFd fd);
[[nodiscard]] SystemResult<std::size_t> read(int fd, std::span<std::byte> out);
[[nodiscard]] SystemResult<std::size_t> pread(int fd, std::span<std::byte> out, off_t offset);
[[nodiscard]] SystemResult<std::size_t> write(int fd, std::span<const std::byte> data);
// Every byte of `data`, through as many write calls as the system needs.
[[nodiscard]] SystemResult<void> write_all(int fd, std::span<const std::byte> data);
[[nodiscard]] SystemResult<void> fchmod(int fd, mode_t mode);
[[nodiscard]] SystemResult<void> fsync(int fd);
[[nodiscard]] SystemResult<void> flock(int fd, int operation);
[[nodiscard]] SystemResult<std::pair<UniqueFd, UniqueFd>> pipe2(int flags);
// Copies up to `length` bytes from `from` to `to` at their offsets, inside the kernel; 0 at the
// end of `from`.
[[nodiscard]] SystemResult<std::size_t> copy_file_range(int from, int to, std::size_t length);
// A private read-only mapping of the first `length` bytes of `fd` (length > 0); unmap it again.
[[nodiscard]] SystemResult<const void*> mmap_read_only(int fd, std::size_t length);
void munmap(const void* address, std::size_t length) noexcept;

// Metadata.
[[nodiscard]] SystemResult<struct stat> stat(std::string_view path);
[[nodiscard]] SystemResult<struct stat> lstat(std::string_view path);
[[nodiscard]] SystemResult<struct stat> fstat(int fd);
[[nodiscard]] SystemResult<struct stat> fstatat(int folder, std::string_view name, int flags);
// Which file the open `fd` is, and on which mount: the mount's id is 0 where the system cannot
// tell it (statx without STATX_MNT_ID), so that two folders on one device then look alike.
struct MountedIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t mount = 0;
    bool operator==(const MountedIdentity&) const = default;
};
[[nodiscard]] SystemResult<MountedIdentity> mounted_identity(int fd);
// The same for the entry `name` of the open `folder`, a link not followed.
[[nodiscard]] SystemResult<MountedIdentity> mounted_identity_at(int folder, std::string_view name);
[[nodiscard]] SystemResult<struct statvfs> statvfs(std::string_view path);
[[nodiscard]] SystemResult<std::string> readlink(std::string_view path);
// The absolute path of what `path` leads to, every link and "." or ".." resolved (realpath).
[[nodiscard]] SystemResult<std::string> realpath(std::string_view path);
[[nodiscard]] SystemResult<std::string> getcwd();
[[nodiscard]] SystemResult<void> access(std::string_view path, int mode);

// Names in folders.
[[nodiscard]] SystemResult<void> mkdir(std::string_view path, mode_t mode);
[[nodiscard]] SystemResult<void> mkdirat(int folder, std::string_view name, mode_t mode);
[[nodiscard]] SystemResult<void> rename(std::string_view from, std::string_view to);
[[nodiscard]] SystemResult<void> renameat(int from_folder, std::string_view from, int to_folder,
                                          std::string_view to);
[[nodiscard]] SystemResult<void> unlink(std::string_view path);
[[nodiscard]] SystemResult<void> unlinkat(int folder, std::string_view name, int flags);

// Processes.
[[nodiscard]] SystemResult<pid_t> fork();
[[nodiscard]] SystemResult<int> waitpid(pid_t pid, int options);
[[nodiscard]] SystemResult<void> kill(pid_t pid, int signal);
// A descriptor that refers to the process `pid` (pidfd_open; EINVAL for a thread that leads no
// process), and whether the process it refers to has ended (a poll that does not wait).
[[nodiscard]] SystemResult<UniqueFd> pidfd_open(pid_t pid);
[[nodiscard]] SystemResult<bool> process_has_ended(int pidfd);

// One entry of a folder as the system lists it: its name, and its type when the file
// system tells it (DT_UNKNOWN when not).
struct DirRecord {
    const char* name;
    unsigned char type;
};

// The system's listing of an open folder (fdopendir, readdir), "." and ".." left out.
class DirStream {
  public:
    [[nodiscard]] static SystemResult<DirStream> open(UniqueFd folder);

    DirStream(DirStream&& other) noexcept : m_dir(std::exchange(other.m_dir, nullptr)) {}
    DirStream& operator=(DirStream&& other) noexcept;
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    ~DirStream();

    // The next entry, none at the end. The record's name lives until the next call.
    [[nodiscard]] SystemResult<std::optional<DirRecord>> next();
    // The open folder, for the *at calls on its entries.
    [[nodiscard]] int fd() const;

  private:
    explicit DirStream(DIR* dir) : m_dir(dir) {}
    DIR* m_dir = nullptr;
};

} // namespace platform::posix
