#include "platform/folder_transaction.hpp"

#include "file_copy.hpp"
#include "system_calls.hpp"
#include "tree_walk.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <utility>

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int way_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// `path` without trailing separators, so that its last name is the folder's own.
fs::path folder_path(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.ends_with('/'))
        trimmed.pop_back();
    return fs::path(trimmed);
}

// The topmost of `folder` and its ancestors that does not exist yet; empty when `folder` exists.
fs::path topmost_missing(const fs::path& folder) {
    fs::path missing;
    for (fs::path at = folder; !at.empty() && !link_metadata(at.string()); at = at.parent_path()) {
        missing = at;
        if (!at.has_relative_path())
            break;
    }
    return missing;
}

bool is_within(const fs::path& path, const fs::path& ancestor) {
    auto [end, _] = std::mismatch(ancestor.begin(), ancestor.end(), path.begin(), path.end());
    return end == ancestor.end();
}

struct Opened {
    UniqueFd folder;
    UniqueFd parent;
    std::string name;
};

// Opens the folder at `path` through its parent, the folder itself never through a link.
SystemResult<Opened> open_folder(const fs::path& path) {
    fs::path parent_path = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") // "/" and the like: no folder to own
        return posix::refusal("openat", EINVAL);
    auto parent = posix::open(parent_path.native(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!parent)
        return std::unexpected(parent.error());
    auto folder = posix::openat(parent->get(), name, folder_flags);
    if (!folder)
        return std::unexpected(folder.error());
    return Opened{std::move(*folder), std::move(*parent), std::move(name)};
}

// A fresh open of the open `folder`, for a listing of its own from the start (a duplicate would
// share the listing's position).
posix::SystemResult<UniqueFd> reopen(int folder) {
    return posix::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Whether `folder` is now locked for this open of it; false when another holds it.
SystemResult<bool> lock(int folder) {
    auto locked = posix::flock(folder, LOCK_EX | LOCK_NB);
    if (locked)
        return true;
    if (locked.error().code == EWOULDBLOCK)
        return false;
    return std::unexpected(locked.error());
}

// What the entry `name` of the open `folder` is, a link not followed.
FolderTransaction::Found entry_at(int folder, const char* name) {
    auto own = posix::fstatat(folder, name, AT_SYMLINK_NOFOLLOW);
    if (!own)
        return FolderTransaction::Found::Nothing;
    if (S_ISLNK(own->st_mode))
        return FolderTransaction::Found::ThroughLink;
    return S_ISREG(own->st_mode) ? FolderTransaction::Found::File : FolderTransaction::Found::Other;
}

std::string last_name(FolderPath path) {
    return std::string(path.back());
}

// Writes `bytes` to the new file `name` of `folder`; false when the name is taken by any entry.
SystemResult<bool> write_new(int folder, const std::string& name, std::span<const std::byte> bytes) {
    auto fd = posix::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (!fd && fd.error().code == EEXIST)
        return false;
    if (!fd)
        return std::unexpected(fd.error());
    auto written = posix::write_all(fd->get(), bytes);
    if (written)
        written = posix::close(std::move(*fd)); // reports what the file system kept back
    if (!written) {
        (void)posix::unlinkat(folder, name, 0);
        return std::unexpected(written.error());
    }
    return true;
}

} // namespace

SystemResult<std::optional<FolderTransaction>> FolderTransaction::create(const std::string& path) {
    fs::path folder = folder_path(path);
    fs::path made_from = topmost_missing(folder);
    if (auto made = create_folders(folder.string()); !made)
        return std::unexpected(made.error());
    auto opened = open(folder.string());
    if (!opened || !*opened)
        return opened;
    FolderTransaction& transaction = **opened;
    transaction.m_made_from = std::move(made_from);
    auto sweep_from = reopen(transaction.m_folder.get());
    if (sweep_from)
        StagedFile::remove_abandoned_in(std::move(*sweep_from), {});
    return opened;
}

SystemResult<std::optional<FolderTransaction>> FolderTransaction::open(const std::string& path) {
    auto transaction = open_to_read(path);
    if (!transaction)
        return std::unexpected(transaction.error());
    auto locked = lock(transaction->m_folder.get());
    if (!locked)
        return std::unexpected(locked.error());
    if (!*locked)
        return std::nullopt;
    return std::optional<FolderTransaction>(std::move(*transaction));
}

SystemResult<FolderTransaction> FolderTransaction::open_to_read(const std::string& path) {
    fs::path folder = folder_path(path);
    auto opened = open_folder(folder);
    if (!opened)
        return std::unexpected(opened.error());
    auto identity = posix::mounted_identity(opened->folder.get());
    if (!identity)
        return std::unexpected(identity.error());
    FolderTransaction transaction(folder.string(), std::move(opened->folder), std::move(opened->parent),
                                  std::move(opened->name));
    transaction.m_device = identity->device;
    transaction.m_mount = identity->mount;
    return transaction;
}

FolderTransaction::FolderTransaction(FolderTransaction&& other) noexcept
    : m_path(std::move(other.m_path)), m_folder(std::move(other.m_folder)),
      m_parent(std::move(other.m_parent)), m_name(std::move(other.m_name)), m_device(other.m_device),
      m_mount(other.m_mount), m_made_from(std::exchange(other.m_made_from, {})),
      m_last_names(std::move(other.m_last_names)), m_last(std::move(other.m_last)) {}

FolderTransaction::~FolderTransaction() {
    discard();
}

bool FolderTransaction::same_folder(const FolderTransaction& other) const {
    auto mine = posix::mounted_identity(m_folder.get());
    auto theirs = posix::mounted_identity(other.m_folder.get());
    return mine && theirs && mine->device == theirs->device && mine->inode == theirs->inode;
}

std::expected<int, FolderTransaction::Blocked> FolderTransaction::reach(FolderPath path, bool make) {
    FolderPath folders = path.first(path.size() - 1);
    if (folders.empty())
        return m_folder.get();
    if (m_last.is_open() &&
        std::equal(folders.begin(), folders.end(), m_last_names.begin(), m_last_names.end()))
        return m_last.get();
    m_last.reset();
    m_last_names.clear();
    UniqueFd at;
    for (std::string_view name_view : folders) {
        std::string name(name_view);
        int here = at.is_open() ? at.get() : m_folder.get();
        auto next = posix::openat(here, name, way_flags);
        if (!next && next.error().code == ENOENT && make) {
            if (auto made = posix::mkdirat(here, name, 0777); !made && made.error().code != EEXIST)
                return std::unexpected(Blocked{Found::Other, made.error()});
            next = posix::openat(here, name, way_flags);
        }
        if (!next && next.error().code == ENOENT)
            return std::unexpected(Blocked{Found::Nothing, next.error()});
        if (!next && (next.error().code == ENOTDIR || next.error().code == ELOOP)) {
            // An entry that is no folder is in the way, or a link, which is never followed.
            bool link = entry_at(here, name.c_str()) == Found::ThroughLink;
            return std::unexpected(
                Blocked{link ? Found::ThroughLink : Found::Other, SystemError::refused("openat", ENOTDIR)});
        }
        if (!next)
            return std::unexpected(Blocked{Found::Other, next.error()});
        auto identity = posix::mounted_identity(next->get());
        if (!identity)
            return std::unexpected(Blocked{Found::Other, identity.error()});
        if (identity->device != m_device || identity->mount != m_mount)
            return std::unexpected(Blocked{Found::Other, SystemError::refused("openat", EXDEV)});
        at = std::move(*next);
    }
    m_last = std::move(at);
    m_last_names.assign(folders.begin(), folders.end());
    return m_last.get();
}

FolderTransaction::Found FolderTransaction::look_up(FolderPath path) {
    if (path.empty())
        return Found::Other; // the folder itself
    auto folder = reach(path, false);
    if (!folder)
        return folder.error().found;
    return entry_at(*folder, last_name(path).c_str());
}

SystemResult<void> FolderTransaction::make_folders(FolderPath path) {
    if (path.empty())
        return {};
    auto folder = reach(path, true);
    if (!folder)
        return std::unexpected(folder.error().error);
    return {};
}

SystemResult<void> FolderTransaction::place(FolderPath path, std::span<const std::byte> bytes) {
    if (path.empty())
        return posix::refusal("rename", EISDIR); // the folder itself, which no file replaces
    auto folder = reach(path, true);
    if (!folder)
        return std::unexpected(folder.error().error);
    auto placed = write_new(*folder, last_name(path), bytes);
    if (!placed)
        return std::unexpected(placed.error());
    if (*placed)
        return {};
    auto staged = stage(path); // the name is in use: replaced whole, or not at all
    if (!staged)
        return std::unexpected(staged.error());
    if (auto written = staged->output().write_all(bytes); !written)
        return written;
    return staged->commit();
}

SystemResult<StagedFile> FolderTransaction::stage(FolderPath path) {
    if (path.empty())
        return posix::refusal("rename", EISDIR);
    auto folder = reach(path, true);
    if (!folder)
        return std::unexpected(folder.error().error);
    // An open of its own, which shares nothing with the lock's.
    auto own = posix::openat(*folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!own)
        return std::unexpected(own.error());
    return StagedFile::create_at(std::move(*own), last_name(path), {});
}

SystemResult<FolderTransaction::Copied> FolderTransaction::copy_in(FolderTransaction& source,
                                                                   FolderPath path) {
    if (path.empty())
        return Copied::NotAFile;
    auto from_way = source.reach(path, false);
    if (!from_way)
        return Copied::NotAFile;
    auto from = posix::openat(*from_way, last_name(path), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (!from)
        return Copied::NotAFile; // missing, a link, or unreadable
    auto info = posix::fstat(from->get());
    if (!info)
        return std::unexpected(info.error());
    if (!S_ISREG(info->st_mode))
        return Copied::NotAFile;
    auto staged = stage(path);
    if (!staged)
        return std::unexpected(staged.error());
    if (auto copied = copy_contents(from->get(), staged->fd()); !copied)
        return std::unexpected(copied.error());
    if (auto permitted = staged->set_permissions(info->st_mode); !permitted)
        return std::unexpected(permitted.error());
    if (auto committed = staged->commit(); !committed)
        return std::unexpected(committed.error());
    return Copied::Done;
}

SystemResult<FolderTransaction::Found> FolderTransaction::remove(FolderPath path) {
    if (path.empty())
        return Found::Other; // the folder itself is no file
    auto folder = reach(path, false);
    if (!folder)
        return folder.error().found == Found::ThroughLink ? Found::ThroughLink : Found::Nothing;
    std::string name = last_name(path);
    Found there = entry_at(*folder, name.c_str());
    if (there == Found::Nothing || there == Found::ThroughLink)
        return there;
    if (auto removed = posix::unlinkat(*folder, name, 0); !removed && removed.error().code != ENOENT)
        return std::unexpected(removed.error());
    return there;
}

void FolderTransaction::discard() {
    if (!m_made_from.empty() && m_folder.is_open()) {
        (void)remove_here();
        // The ancestors made for it go too while empty; removing a folder never removes content.
        fs::path folder(m_path);
        for (fs::path at = folder.parent_path(); !at.empty() && is_within(at, m_made_from);
             at = at.parent_path()) {
            if (!remove_empty_folder(at.string()) || !at.has_relative_path())
                break;
        }
    }
    m_made_from.clear();
    end();
}

SystemResult<void> FolderTransaction::remove_folder() {
    auto removed = remove_here();
    m_made_from.clear();
    end();
    return removed;
}

// Empties the folder, then removes it from its parent, provided that its name there still
// leads to it: a folder moved away meanwhile is not followed, and what took its name stays.
SystemResult<void> FolderTransaction::remove_here() {
    m_last.reset();
    auto walk_from = reopen(m_folder.get());
    if (!walk_from)
        return std::unexpected(walk_from.error());
    if (auto emptied = posix::remove_below(std::move(*walk_from)); !emptied)
        return std::unexpected(emptied.error());
    auto mine = posix::mounted_identity(m_folder.get());
    auto named = posix::mounted_identity_at(m_parent.get(), m_name);
    if (!mine || !named || *mine != *named)
        return posix::refusal("unlinkat", ESTALE);
    return posix::remove_with_retries(m_parent.get(), m_name.c_str(), AT_REMOVEDIR);
}

void FolderTransaction::end() {
    m_last.reset();
    m_last_names.clear();
    m_folder.reset(); // the lock goes with the last descriptor of this open
    m_parent.reset();
}

} // namespace platform
