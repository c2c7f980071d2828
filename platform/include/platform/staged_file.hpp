#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace platform {

// A file written under a fresh name beside its target and moved onto the target only when
// complete, so that the target never holds a partial file. Dropped before `commit`, the
// staged file is removed and the target is left as it was. Errors are OS error texts.
//
// A staged file is named ".staged-" + 8 hexadecimal digits + ".part" and is locked while its
// writer holds it, so that one left behind by a writer that was killed can be told apart from
// one still being written.
class StagedFile {
  public:
    [[nodiscard]] static std::expected<StagedFile, std::string> create(const std::filesystem::path& target);

    // Deletes the staged files that no writer holds any more, anywhere in the tree at `folder`.
    // Links are not followed. Best effort: what cannot be listed or deleted stays.
    static void remove_abandoned(const std::filesystem::path& folder);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    [[nodiscard]] std::expected<void, std::string> write(std::span<const char> bytes);
    // Sets the owner, group and other read/write/execute bits (nothing else) of the file.
    [[nodiscard]] std::expected<void, std::string> set_permissions(std::uint32_t mode);
    // Closes the file and renames it onto the target, replacing an existing file.
    [[nodiscard]] std::expected<void, std::string> commit();

  private:
    StagedFile(int fd, std::filesystem::path staged, std::filesystem::path target)
        : m_fd(fd), m_staged(std::move(staged)), m_target(std::move(target)) {}
    void discard() noexcept;

    int m_fd = -1;
    std::filesystem::path m_staged;
    std::filesystem::path m_target;
};

} // namespace platform
