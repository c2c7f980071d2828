#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace platform {

// A file opened for reading at explicit offsets, so that several readers can share it.
// Errors are the system's texts, as from os_error_text.
class InputFile {
  public:
    [[nodiscard]] static std::expected<InputFile, std::string> open(const std::filesystem::path& path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    [[nodiscard]] std::expected<std::uint64_t, std::string> size() const;

    // Reads up to `out.size()` bytes at `offset`; fewer only at the end of the file.
    // Interrupted reads are retried.
    [[nodiscard]] std::expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                                                  std::span<std::byte> out) const;

  private:
    explicit InputFile(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// A file created (or truncated) for writing.
class OutputFile {
  public:
    [[nodiscard]] static std::expected<OutputFile, std::string> create(const std::filesystem::path& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes every byte of `data`, retrying interrupted and partial writes.
    [[nodiscard]] std::expected<void, std::string> write_all(std::span<const std::byte> data);

    // Sets the owner, group and other read/write/execute bits (nothing else) of the file.
    [[nodiscard]] std::expected<void, std::string> set_permissions(std::uint32_t mode);

  private:
    explicit OutputFile(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace platform
