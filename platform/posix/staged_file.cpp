#include "platform/staged_file.hpp"

#include "system_calls.hpp"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <utility>

namespace platform {

namespace {

// A name unlikely to be taken: the clock's nanoseconds and the attempt mixed in. A name taken
// anyway (by a concurrent writer) is detected by O_EXCL and another one is tried.
std::filesystem::path staged_name(const std::filesystem::path& target, const StagedNaming& naming,
                                  int attempt) {
    auto nanos = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    auto mixed =
        (nanos ^ (nanos >> 32)) * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(attempt) * 40503u;
    constexpr char hex[] = "0123456789abcdef";
    std::string tag;
    for (std::size_t i = 0; i < naming.random_length; ++i, mixed = (mixed >> 4) | (mixed << 60))
        tag += hex[mixed & 0x0F];
    // Short, so that a target name of any allowed length still leaves room for it.
    return target.parent_path() / (naming.prefix + tag + naming.suffix);
}

// Deletes the staged file `name` of the open folder unless its writer still holds its lock.
void remove_if_abandoned(int folder, const char* name, const AbandonedSweep& sweep) {
    auto file = posix::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (!file)
        return;
    auto info = posix::fstat(file->get());
    if (!info || !S_ISREG(info->st_mode))
        return;
    if (sweep.unchanged_for.count() > 0 && info->st_mtime >= ::time(nullptr) - sweep.unchanged_for.count())
        return;
    if (posix::flock(file->get(), LOCK_EX | LOCK_NB))
        (void)posix::unlinkat(folder, name, 0);
}

// Deeper than any tree a path of the system's length limit can reach; it bounds the stack.
constexpr int max_depth = 2048;

void remove_abandoned_in(UniqueFd folder, const AbandonedSweep& sweep, int depth) {
    auto listing = posix::DirStream::open(std::move(folder));
    if (!listing)
        return;
    for (auto record = listing->next(); record && *record; record = listing->next()) {
        const char* name = (*record)->name;
        auto own = posix::fstatat(listing->fd(), name, AT_SYMLINK_NOFOLLOW);
        if (!own)
            continue;
        if (S_ISDIR(own->st_mode) && sweep.into_sub_folders && depth < max_depth) {
            if (auto child =
                    posix::openat(listing->fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
                remove_abandoned_in(std::move(*child), sweep, depth + 1);
        } else if (S_ISREG(own->st_mode) && sweep.naming.matches(name)) {
            remove_if_abandoned(listing->fd(), name, sweep);
        }
    }
}

} // namespace

bool StagedNaming::matches(std::string_view name) const {
    if (name.size() != prefix.size() + random_length + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    for (char c : name.substr(prefix.size(), random_length)) {
        if (!random_chars(c))
            return false;
    }
    return true;
}

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& target,
                                                          const StagedNaming& naming) {
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path staged = staged_name(target, naming, attempt);
        auto fd = posix::open(staged.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd) {
            // Held until the file is closed: marks it as being written (see remove_abandoned).
            (void)posix::flock(fd->get(), LOCK_EX | LOCK_NB);
            return StagedFile(OutputFile(std::move(*fd)), std::move(staged), target);
        }
        if (fd.error().code != EEXIST || attempt >= 64)
            return posix::failure(fd.error());
    }
}

void StagedFile::remove_abandoned(const std::filesystem::path& folder, const AbandonedSweep& sweep) {
    if (auto fd = posix::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
        remove_abandoned_in(std::move(*fd), sweep, 0);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_file(std::move(other.m_file)), m_staged(std::exchange(other.m_staged, {})),
      m_target(std::move(other.m_target)), m_flushed(other.m_flushed) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        m_file = std::move(other.m_file);
        m_staged = std::exchange(other.m_staged, {});
        m_target = std::move(other.m_target);
        m_flushed = other.m_flushed;
    }
    return *this;
}

StagedFile::~StagedFile() {
    discard();
}

void StagedFile::discard() noexcept {
    m_file = OutputFile(UniqueFd()); // closes the file
    if (!m_staged.empty())
        (void)posix::unlink(m_staged.c_str());
    m_staged.clear();
}

std::expected<void, std::string> StagedFile::write(std::span<const char> bytes) {
    return m_file.write_all(std::as_bytes(bytes));
}

std::expected<void, std::string> StagedFile::set_permissions(std::uint32_t mode) {
    return m_file.set_permissions(mode);
}

std::expected<void, std::string> StagedFile::flush() {
    if (auto flushed = m_file.flush(); !flushed)
        return flushed;
    m_flushed = true;
    return {};
}

std::expected<void, std::string> StagedFile::commit() {
    // close reports write errors that the file system kept back until now.
    if (auto closed = m_file.close(); !closed) {
        discard();
        return closed;
    }
    if (auto renamed = posix::rename(m_staged.c_str(), m_target.c_str()); !renamed) {
        discard();
        return posix::failure(renamed.error());
    }
    m_staged.clear();
    if (m_flushed) {
        if (auto folder = posix::open(m_target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
            (void)posix::fsync(folder->get());
    }
    return {};
}

} // namespace platform
