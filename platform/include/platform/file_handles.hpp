#pragma once

#include "platform/unique_fd.hpp"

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

    InputFile(InputFile&& other) noexcept = default;
    InputFile& operator=(InputFile&& other) noexcept = default;

    [[nodiscard]] std::expected<std::uint64_t, std::string> size() const;

    // Reads up to `out.size()` bytes at `offset`; fewer only at the end of the file.
    // Interrupted reads are retried.
    [[nodiscard]] std::expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                                                  std::span<std::byte> out) const;

  private:
    explicit InputFile(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

// A file created (or truncated) for writing.
class OutputFile {
  public:
    [[nodiscard]] static std::expected<OutputFile, std::string> create(const std::filesystem::path& path);

    OutputFile(OutputFile&& other) noexcept = default;
    OutputFile& operator=(OutputFile&& other) noexcept = default;

    // Writes every byte of `data`, retrying interrupted and partial writes.
    [[nodiscard]] std::expected<void, std::string> write_all(std::span<const std::byte> data);

    // Sets the owner, group and other read/write/execute bits (nothing else) of the file.
    [[nodiscard]] std::expected<void, std::string> set_permissions(std::uint32_t mode);

  private:
    explicit OutputFile(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

} // namespace platform
