#pragma once

// Files written beside their target and moved onto it only when complete, and the sweep of
// those that a killed writer left behind.

#include "platform/ascii.hpp"
#include "platform/file_handles.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// How staged files are named in their target's folder: `prefix`, then `random_length`
// characters, then `suffix`. New names take lower-case hexadecimal digits; a name is
// recognised as staged when its random part holds only `random_chars` (which the
// hexadecimal digits must satisfy), so that files of an older naming are recognised too.
struct StagedNaming {
    std::string prefix = ".staged-";
    std::size_t random_length = 8;
    std::string suffix = ".part";
    bool (*random_chars)(char) = is_ascii_lower_hex_digit;

    [[nodiscard]] bool matches(std::string_view name) const;
};

// Which abandoned staged files remove_abandoned deletes.
struct AbandonedSweep {
    StagedNaming naming{};
    bool into_sub_folders = true;
    // Only files unchanged for this long: a file is locked just after it is created, so a
    // sweep that may run while files are made beside it leaves the youngest alone.
    std::chrono::seconds unchanged_for{0};
};

// A file written under a fresh name beside its target and moved onto the target only when
// complete, so that the target never holds a partial file. Dropped before `commit`, the
// staged file is removed and the target is left as it was. Errors are SystemError values.
//
// A staged file is locked while its writer holds it, so that one left behind by a writer that
// was killed can be told apart from one still being written (remove_abandoned).
//
// Durable: data that must survive a crash of the machine (the launcher's own executable) is
// flushed before commit; commit then also flushes the folder, so that the new name survives
// too. Files that can be fetched again (downloads, extracted entries) skip both: a flush per
// file would cost more than the rare re-download.
class StagedFile {
  public:
    // A target that is a folder (or a link to one) is refused at once: "Is a directory (os error 21)".
    [[nodiscard]] static SystemResult<StagedFile> create(const std::filesystem::path& target,
                                                         const StagedNaming& naming = {});

    // Deletes the staged files in `folder` (and its sub-folders when the sweep says so) that no
    // writer holds any more: regular files only, links never followed. Best effort: what cannot
    // be listed or deleted stays.
    static void remove_abandoned(const std::filesystem::path& folder, const AbandonedSweep& sweep = {});

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // The open file, readable too (to check what was written before it is committed).
    [[nodiscard]] int fd() const { return m_file.fd(); }
    // The staged file's path; for one staged in an open folder, its name there.
    [[nodiscard]] const std::filesystem::path& path() const { return m_staged; }

    [[nodiscard]] SystemResult<void> write(std::span<const char> bytes);
    // The open file itself, for writers that take any OutputFile; commit closes it.
    [[nodiscard]] OutputFile& output() { return m_file; }
    // Sets the owner, group and other read/write/execute bits (nothing else) of the file.
    [[nodiscard]] SystemResult<void> set_permissions(std::uint32_t mode);
    // Writes the file's data through to the disk (fsync), for a durable commit.
    [[nodiscard]] SystemResult<void> flush();
    // Closes the file and renames it onto the target, replacing an existing file; after a
    // flush, the folder is flushed too (best effort: the rename has happened by then).
    [[nodiscard]] SystemResult<void> commit();

  private:
    friend class FolderTransaction; // stages files in the folders it holds open

    StagedFile(UniqueFd folder, OutputFile file, std::filesystem::path staged, std::filesystem::path target)
        : m_folder(std::move(folder)), m_file(std::move(file)), m_staged(std::move(staged)),
          m_target(std::move(target)) {}
    // Names relative to the open `folder`, or to the working folder when it is not open.
    [[nodiscard]] static SystemResult<StagedFile>
    create_at(UniqueFd folder, const std::filesystem::path& target, const StagedNaming& naming);
    [[nodiscard]] int names_folder() const;
    // The sweep of remove_abandoned in the open `folder`.
    static void remove_abandoned_in(UniqueFd folder, const AbandonedSweep& sweep);
    void discard() noexcept;

    UniqueFd m_folder; // what the names are relative to; none when they are paths
    OutputFile m_file;
    std::filesystem::path m_staged;
    std::filesystem::path m_target;
    bool m_flushed = false;
};

} // namespace platform
