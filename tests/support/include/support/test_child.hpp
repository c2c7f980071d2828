#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace support {

// Copies the test child program (tests/support/child) to `path`, executable.
void install_test_child(const std::filesystem::path& path);

// Sets, for children started while it lives, the test child's settings in this process's
// environment: the report file, how long to sleep and a mark to echo. Unset again after.
class ChildSettings {
  public:
    ChildSettings(const std::filesystem::path& report, int seconds, const std::string& mark = "");
    ChildSettings(const ChildSettings&) = delete;
    ChildSettings& operator=(const ChildSettings&) = delete;
    ~ChildSettings();
};

// What a test child wrote about its start.
struct ChildReport {
    std::string working_directory;
    int argument_count = 0;
    std::string argv0;
    std::string mark;
    std::string first_argument; // argv[1], empty when there is none
};

[[nodiscard]] std::optional<ChildReport>
wait_for_report(const std::filesystem::path& report,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// Ends a process that the test started, by its id.
void kill_started(std::uint32_t pid);

} // namespace support
