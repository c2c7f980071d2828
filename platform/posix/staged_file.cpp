#include "platform/staged_file.hpp"

#include "system_calls.hpp"
#include "tree_walk.hpp"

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

// Deletes the abandoned staged files that the walk meets; what cannot be read is passed over.
class Sweep final : public posix::TreeVisitor {
  public:
    explicit Sweep(const AbandonedSweep& sweep) : m_sweep(sweep) {}

    posix::SystemResult<void> entry(int folder, const char* name, const struct stat& own) override {
        if (S_ISREG(own.st_mode) && m_sweep.naming.matches(name))
            remove_if_abandoned(folder, name, m_sweep);
        return {};
    }
    posix::SystemResult<void> other_mount(int, const char*) override { return {}; }
    bool passes_over_unreadable() const override { return true; }

  private:
    const AbandonedSweep& m_sweep;
};

// The sweep of the top folder alone: its own entries, no sub-folder.
void remove_abandoned_here(UniqueFd folder, const AbandonedSweep& sweep) {
    auto listing = posix::DirStream::open(std::move(folder));
    if (!listing)
        return;
    for (auto record = listing->next(); record && *record; record = listing->next()) {
        const char* name = (*record)->name;
        if (sweep.naming.matches(name))
            remove_if_abandoned(listing->fd(), name, sweep);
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

SystemResult<StagedFile> StagedFile::create(const std::filesystem::path& target, const StagedNaming& naming) {
    // A folder there would refuse the rename only at commit, once the whole file is written.
    if (auto there = posix::stat(target.native()); there && S_ISDIR(there->st_mode))
        return posix::refusal("rename", EISDIR);
    return create_at(UniqueFd(), target, naming);
}

SystemResult<StagedFile> StagedFile::create_at(UniqueFd folder, const std::filesystem::path& target,
                                               const StagedNaming& naming) {
    int names = folder.is_open() ? folder.get() : AT_FDCWD;
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path staged = staged_name(target, naming, attempt);
        auto fd = posix::openat(names, staged.native(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd) {
            // Held until the file is closed: marks it as being written (see remove_abandoned).
            (void)posix::flock(fd->get(), LOCK_EX | LOCK_NB);
            return StagedFile(std::move(folder), OutputFile(std::move(*fd)), std::move(staged), target);
        }
        if (fd.error().code != EEXIST || attempt >= 64)
            return std::unexpected(fd.error());
    }
}

void StagedFile::remove_abandoned(const std::filesystem::path& folder, const AbandonedSweep& sweep) {
    if (auto fd = posix::open(folder.native(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
        remove_abandoned_in(std::move(*fd), sweep);
}

void StagedFile::remove_abandoned_in(UniqueFd folder, const AbandonedSweep& sweep) {
    if (!sweep.into_sub_folders) {
        remove_abandoned_here(std::move(folder), sweep);
        return;
    }
    Sweep visitor(sweep);
    (void)posix::walk_tree(std::move(folder), visitor);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_file(std::move(other.m_file)),
      m_staged(std::exchange(other.m_staged, {})), m_target(std::move(other.m_target)),
      m_flushed(other.m_flushed) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        m_folder = std::move(other.m_folder);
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

int StagedFile::names_folder() const {
    return m_folder.is_open() ? m_folder.get() : AT_FDCWD;
}

void StagedFile::discard() noexcept {
    m_file = OutputFile(UniqueFd()); // closes the file
    if (!m_staged.empty())
        (void)posix::unlinkat(names_folder(), m_staged.native(), 0);
    m_staged.clear();
}

SystemResult<void> StagedFile::write(std::span<const char> bytes) {
    return m_file.write_all(std::as_bytes(bytes));
}

SystemResult<void> StagedFile::set_permissions(std::uint32_t mode) {
    return m_file.set_permissions(mode);
}

SystemResult<void> StagedFile::flush() {
    if (auto flushed = m_file.flush(); !flushed)
        return flushed;
    m_flushed = true;
    return {};
}

SystemResult<void> StagedFile::commit() {
    // close reports write errors that the file system kept back until now.
    if (auto closed = m_file.close(); !closed) {
        discard();
        return closed;
    }
    if (auto renamed = posix::renameat(names_folder(), m_staged.native(), names_folder(), m_target.native());
        !renamed) {
        discard();
        return std::unexpected(renamed.error());
    }
    m_staged.clear();
    if (m_flushed) {
        std::filesystem::path folder_name = m_folder.is_open() ? "." : m_target.parent_path();
        if (folder_name.empty())
            folder_name = ".";
        if (auto folder =
                posix::openat(names_folder(), folder_name.native(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
            (void)posix::fsync(folder->get());
    }
    return {};
}

} // namespace platform
