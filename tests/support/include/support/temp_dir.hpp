#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace support {

// A fresh folder under the system's temporary folder, removed with all its contents
// (links not followed) when the object goes.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    // `relative` below the folder, as text.
    [[nodiscard]] std::string operator/(std::string_view relative) const {
        return (m_path / relative).string();
    }

  private:
    std::filesystem::path m_path;
};

// Writes `content` to `path`, creating its folders.
void write_file(const std::filesystem::path& path, std::string_view content);

// The bytes of the file at `path`; empty when it cannot be read.
[[nodiscard]] std::string read_text(const std::filesystem::path& path);

// Writes a file of `size` bytes.
void write_file_of_size(const std::filesystem::path& path, std::size_t size);

} // namespace support
