#pragma once

// Open files: reading at offsets, writing, mapping, copying. Errors are SystemError values
// (os_error.hpp).

#include "platform/os_error.hpp"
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
[[nodiscard]] SystemResult<std::size_t> read_at(int fd, std::uint64_t offset, std::span<std::byte> out);

// A file opened for reading at explicit offsets, so that several readers can share it.
class InputFile {
  public:
    // Opens a regular file (links followed) without waiting; anything else (a folder, a FIFO, a
    // device) is refused (SystemError::Refusal::NotARegularFile).
    [[nodiscard]] static SystemResult<InputFile> open(const std::filesystem::path& path);

    InputFile(InputFile&& other) noexcept = default;
    InputFile& operator=(InputFile&& other) noexcept = default;

    [[nodiscard]] SystemResult<std::uint64_t> size() const;

    // Reads up to `out.size()` bytes at `offset`; fewer only at the end of the file.
    [[nodiscard]] SystemResult<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) const {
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
    [[nodiscard]] static SystemResult<OutputFile> create(const std::filesystem::path& path);
    explicit OutputFile(UniqueFd fd) : m_fd(std::move(fd)) {}

    OutputFile(OutputFile&& other) noexcept = default;
    OutputFile& operator=(OutputFile&& other) noexcept = default;

    [[nodiscard]] int fd() const { return m_fd.get(); }

    // Writes every byte of `data`, retrying interrupted and partial writes.
    [[nodiscard]] SystemResult<void> write_all(std::span<const std::byte> data);
    // Sets the owner, group and other read/write/execute bits (nothing else) of the file.
    [[nodiscard]] SystemResult<void> set_permissions(std::uint32_t mode);
    // Writes the file's data through to the disk (fsync).
    [[nodiscard]] SystemResult<void> flush();
    // Closes the file now and reports a write error that the file system kept back until then;
    // the file is closed either way. Dropping an OutputFile closes it without a report.
    [[nodiscard]] SystemResult<void> close();

  private:
    UniqueFd m_fd;
};

// A read-only view of a whole open file, mapped into memory; unmapped when dropped. The bytes
// are those of the moment it was mapped: the file must not shrink while it is viewed.
class MappedFile {
  public:
    // Maps the file open at `fd` (which stays the caller's); an empty file maps to no bytes.
    [[nodiscard]] static SystemResult<MappedFile> map(int fd);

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
[[nodiscard]] SystemResult<void> copy_file(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

} // namespace platform
