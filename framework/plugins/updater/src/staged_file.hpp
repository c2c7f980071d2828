#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace updater::detail {

// A new file written beside a target and renamed over it once complete. Until `replace_target`
// succeeds, destroying it removes the file, so a failed update leaves nothing behind. It is
// named "." + the target's name + ".update-" + six letters or digits, and holds an exclusive
// lock while open, so that a process killed half-way leaves a file others can tell is stale.
class StagedFile {
  public:
    [[nodiscard]] static std::expected<StagedFile, std::string>
    create_beside(const std::filesystem::path& target);

    // Removes the staged files of this naming beside `target` that no live StagedFile holds and
    // that did not change in the last minute: regular files only, links never followed; every
    // failure is ignored.
    static void remove_stale_beside(const std::filesystem::path& target);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    ~StagedFile();

    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

    [[nodiscard]] std::expected<void, std::string> write(std::span<const char> data);

    // Gives the file the target's mode bits, flushes it to disk and renames it over the target.
    [[nodiscard]] std::expected<void, std::string> replace_target();

  private:
    StagedFile(int fd, std::filesystem::path path, std::filesystem::path target, unsigned mode);

    int m_fd = -1;
    std::filesystem::path m_path;
    std::filesystem::path m_target;
    unsigned m_mode = 0;
    bool m_committed = false;
};

} // namespace updater::detail
