/*
 * Lets tests start a helper program and read what it says about its start. ChildSettings passes
 * settings through environment variables, and wait_for_report polls for the report file and parses
 * it line by line.
 */
#include "support/test_child.hpp"

#include "support/wait.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>

namespace support {

void install_test_child(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(ORVIK_TEST_CHILD_PATH, path,
                               std::filesystem::copy_options::overwrite_existing);
    // Replaces every permission bit: the owner gets read, write and execute, everyone else
    // nothing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

ChildSettings::ChildSettings(const std::filesystem::path& report, int seconds, const std::string& mark) {
    ::setenv("ORVIK_TEST_CHILD_REPORT", report.c_str(), 1);
    ::setenv("ORVIK_TEST_CHILD_SECONDS", std::to_string(seconds).c_str(), 1);
    ::setenv("ORVIK_TEST_CHILD_MARK", mark.c_str(), 1);
}

ChildSettings::~ChildSettings() {
    ::unsetenv("ORVIK_TEST_CHILD_REPORT");
    ::unsetenv("ORVIK_TEST_CHILD_SECONDS");
    ::unsetenv("ORVIK_TEST_CHILD_MARK");
}

std::optional<ChildReport> wait_for_report(const std::filesystem::path& report,
                                           std::chrono::milliseconds limit) {
    if (!wait_until([&] { return std::filesystem::exists(report); }, limit))
        return std::nullopt;
    std::ifstream in(report);
    ChildReport result;
    std::string count;
    // Fixed order: folder, argument count, argv0, mark, first argument; missing lines leave fields
    // empty, and a count that is not a number reads as 0.
    std::getline(in, result.working_directory);
    std::getline(in, count);
    std::getline(in, result.argv0);
    std::getline(in, result.mark);
    std::getline(in, result.first_argument);
    result.argument_count = std::atoi(count.c_str());
    return result;
}

void kill_started(std::uint32_t pid) {
    // Id 0 is skipped, since kill with 0 would signal the test's whole process group.
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace support
