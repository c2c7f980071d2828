#pragma once

// Open files: reading at offsets, writing, mapping, copying. Errors are the system's texts, as
// from os_error_text.

#include "platform/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Reads up to `out.size()` bytes at `offset` of the open file `fd` (which stays the caller's);
// fewer only at the end of the file. Interrupted reads are retried.
[[nodiscard]] std::expected<std::size_t, std::string> read_at(int fd, std::uint64_t offset,
                                                              std::span<std::byte> out);

// A file opened for reading at explicit offsets, so that several readers can share it.
class InputFile {
  public:
    // Opens a regular file (links followed) without waiting; anything else (a folder, a FIFO, a
    // device) is refused with `not_a_regular_file`.
    [[nodiscard]] static std::expected<InputFile, std::string> open(const std::filesystem::path& path);
    static constexpr std::string_view not_a_regular_file = "not a regular file";

    InputFile(InputFile&& other) noexcept = default;
    InputFile& operator=(InputFile&& other) noexcept = default;

    [[nodiscard]] std::expected<std::uint64_t, std::string> size() const;

    // Reads up to `out.size()` bytes at `offset`; fewer only at the end of the file.
    [[nodiscard]] std::expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                                                  std::span<std::byte> out) const {
        return platform::read_at(m_fd.get(), offset, out);
    }

  private:
    explicit InputFile(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

// A file open for writing: created (or truncated) by `create`, or any descriptor open for
// writing taken over.
class OutputFile {
  public:
    [[nodiscard]] static std::expected<OutputFile, std::string> create(const std::filesystem::path& path);
    explicit OutputFile(UniqueFd fd) : m_fd(std::move(fd)) {}

    OutputFile(OutputFile&& other) noexcept = default;
    OutputFile& operator=(OutputFile&& other) noexcept = default;

    [[nodiscard]] int fd() const { return m_fd.get(); }

    // Writes every byte of `data`, retrying interrupted and partial writes.
    [[nodiscard]] std::expected<void, std::string> write_all(std::span<const std::byte> data);
    // Sets the owner, group and other read/write/execute bits (nothing else) of the file.
    [[nodiscard]] std::expected<void, std::string> set_permissions(std::uint32_t mode);
    // Writes the file's data through to the disk (fsync).
    [[nodiscard]] std::expected<void, std::string> flush();
    // Closes the file now and reports a write error that the file system kept back until then;
    // the file is closed either way. Dropping an OutputFile closes it without a report.
    [[nodiscard]] std::expected<void, std::string> close();

  private:
    UniqueFd m_fd;
};

// A read-only view of a whole open file, mapped into memory; unmapped when dropped. The bytes
// are those of the moment it was mapped: the file must not shrink while it is viewed.
class MappedFile {
  public:
    // Maps the file open at `fd` (which stays the caller's); an empty file maps to no bytes.
    [[nodiscard]] static std::expected<MappedFile, std::string> map(int fd);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    [[nodiscard]] std::span<const std::byte> bytes() const { return m_bytes; }

  private:
    explicit MappedFile(std::span<const std::byte> bytes) : m_bytes(bytes) {}
    std::span<const std::byte> m_bytes;
};

// Copies the regular file `from` onto `to`, replacing a file there, with from's permission
// bits (read/write/execute only). A `from` that is not a regular file, or a `to` that is
// another kind of entry, fails with "Operation not supported"; `to` the same file as `from`
// with "File exists". Links are followed.
[[nodiscard]] std::expected<void, std::string> copy_file(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);

} // namespace platform
