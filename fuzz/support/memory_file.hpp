#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace fuzzing {

// An anonymous in-memory file whose content each input replaces; code under test opens
// it by path like any archive on disk.
class MemoryFile {
  public:
    MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile();

    void assign(std::span<const std::uint8_t> bytes);
    [[nodiscard]] const std::string& path() const { return m_path; }

  private:
    int m_fd = -1;
    std::string m_path;
};

// Stops the run with a message: a broken property counts as a crash for the fuzzer.
[[noreturn]] void fail_property(const char* what);

} // namespace fuzzing

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::fuzzing::fail_property(#condition);                                                            \
    } while (false)
