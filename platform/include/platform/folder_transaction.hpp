#pragma once

// The one owner of a version folder for the length of one call: every write, copy and removal
// of a download or an update goes through it.

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/staged_file.hpp"
#include "platform/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A path inside the folder, as its names in order ("data", "levels", "one.dat"); the caller has
// checked them: none is empty, ".", ".." or holds a "/" or NUL.
using FolderPath = std::span<const std::string_view>;

// A folder held open and locked by one call. Each file is reached one name at a time relative to
// open folders, never through a link and never into another mount, so nothing it writes, copies
// or removes lands outside the folder however the tree changes meanwhile. The lock (flock on the
// open folder) is held until the transaction ends: a second transaction on the same folder, in
// this process or another, is refused at once. Dropped without `keep`, the transaction discards
// what it made: the folder and the ancestors it created for it, when it created them.
class FolderTransaction {
  public:
    // Makes the folder at `path` and its missing ancestors, opens and locks it, and deletes the
    // staged files that an interrupted earlier call left in it (under the lock no other writer is
    // there, so every unlocked one is abandoned). None when another transaction holds the folder.
    [[nodiscard]] static SystemResult<std::optional<FolderTransaction>> create(const std::string& path);
    // Opens and locks the folder at `path`, which must exist; nothing is made, and dropping it
    // removes nothing. None when another transaction holds the folder.
    [[nodiscard]] static SystemResult<std::optional<FolderTransaction>> open(const std::string& path);
    // Opens the folder at `path` without a lock, as the source of copies.
    [[nodiscard]] static SystemResult<FolderTransaction> open_to_read(const std::string& path);

    FolderTransaction(FolderTransaction&& other) noexcept;
    FolderTransaction& operator=(FolderTransaction&&) = delete;
    FolderTransaction(const FolderTransaction&) = delete;
    FolderTransaction& operator=(const FolderTransaction&) = delete;
    ~FolderTransaction();

    [[nodiscard]] const std::string& path() const { return m_path; }
    // Whether both hold the same folder.
    [[nodiscard]] bool same_folder(const FolderTransaction& other) const;

    // What is at a path now.
    enum class Found {
        Nothing,     // the file is missing (and perhaps folders on its way)
        File,        // a regular file is at its name
        Other,       // another kind of entry is at its name, or one that is no folder on its way
        ThroughLink, // a link is on its way or at its name
    };
    [[nodiscard]] Found look_up(FolderPath path);

    // Makes the missing folders on the way to the file at `path` (never through a link: a link or
    // an entry that is no folder in the way is "Not a directory").
    [[nodiscard]] SystemResult<void> make_folders(FolderPath path);
    // Writes `bytes` as the file at `path`, making its missing folders: a new name is created and
    // written at once (a cut-off call leaves nothing at a name that held nothing); a name in use
    // is replaced through a staged file. A link on the way or at the name is refused.
    [[nodiscard]] SystemResult<void> place(FolderPath path, std::span<const std::byte> bytes);
    // A staged file for the file at `path`, made beside it in its open folder (its missing
    // folders made first), which commit renames onto the name there.
    [[nodiscard]] SystemResult<StagedFile> stage(FolderPath path);

    // Copies the regular file at `path` of `source` to the same path here, through a staged
    // file. `NotAFile` when there is no plain file to copy (missing, a folder, a link on the way).
    enum class Copied { Done, NotAFile };
    [[nodiscard]] SystemResult<Copied> copy_in(FolderTransaction& source, FolderPath path);

    // Removes the file or link at `path` (never a folder); a missing one is no error. A link on
    // the way refuses (`ThroughLink`), nothing removed.
    [[nodiscard]] SystemResult<Found> remove(FolderPath path);

    // The call succeeded: what it made stays.
    void keep() { m_made_from.clear(); }
    // Removes the folder now when this transaction made it, with the ancestors it made and left
    // empty, and ends the transaction (the lock goes).
    void discard();
    // Removes the whole folder now, whoever made it, and ends the transaction; the removal walks
    // no link and enters no other mount.
    [[nodiscard]] SystemResult<void> remove_folder();

  private:
    FolderTransaction(std::string path, UniqueFd folder, UniqueFd parent, std::string name)
        : m_path(std::move(path)), m_folder(std::move(folder)), m_parent(std::move(parent)),
          m_name(std::move(name)) {}

    // Why the folder that holds a path's last name could not be reached.
    struct Blocked {
        Found found;       // Nothing (missing), ThroughLink, or Other (in the way, or a failure)
        SystemError error; // what the system answered, or the refusal
    };
    // The open folder that holds the last name of `path`, reached one name at a time from the
    // top (or kept from the last path); missing folders are made when `make`. Valid until the
    // next call.
    [[nodiscard]] std::expected<int, Blocked> reach(FolderPath path, bool make);
    [[nodiscard]] SystemResult<void> remove_here();
    void end();

    std::string m_path;
    UniqueFd m_folder;          // open to list and lock; also what the names are relative to
    UniqueFd m_parent;          // the folder above, to remove this one from
    std::string m_name;         // this folder's name in m_parent
    std::uint64_t m_device = 0; // the mount that every way stays on
    std::uint64_t m_mount = 0;
    // The topmost folder that this transaction made: the folder or one of its ancestors. Empty
    // when the folder was there already (or once kept).
    std::filesystem::path m_made_from;
    // The folder of the last path, kept open: the next file in the same folder costs no look-up.
    std::vector<std::string> m_last_names;
    UniqueFd m_last;
};

} // namespace platform
