#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_child.hpp"
#include "support/wait.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using platform::is_process_alive;
using platform::start_process;
using support::TempDir;

std::optional<std::string> snapshot_name(platform::ProcessId pid) {
    for (const auto& process : platform::process_snapshot()) {
        if (process.pid == pid)
            return process.exe_name;
    }
    return std::nullopt;
}

TEST(StartProcess, RunsTheProgramInTheGivenFolderWithOurEnvironment) {
    TempDir dir;
    std::string program = dir / "demo/1.0/demo.exe";
    support::install_test_child(program);
    support::ChildSettings settings(dir / "report", 0, "inherited");

    auto pid = start_process(program, dir / "demo");
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_GT(*pid, 0u);

    auto report = support::wait_for_report(dir / "report");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->working_directory, dir / "demo");
    EXPECT_EQ(report->argument_count, 1);
    EXPECT_EQ(report->argv0, program);
    EXPECT_EQ(report->mark, "inherited");
}

TEST(StartProcess, FindsARelativeProgramFromOurFolderNotTheChilds) {
    TempDir dir;
    support::install_test_child(dir.path() / "demo/bin/demo.exe");
    support::ChildSettings settings(dir / "report", 0);
    std::string relative = std::filesystem::relative(dir.path() / "demo/bin/demo.exe").string();
    ASSERT_FALSE(relative.starts_with('/'));

    auto pid = start_process(relative, dir / "demo/bin");
    ASSERT_TRUE(pid) << relative << ": " << pid.error();
    auto report = support::wait_for_report(dir / "report");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->working_directory, dir / "demo/bin");
    EXPECT_EQ(report->argv0, relative);
}

TEST(StartProcess, ReportsEachRefusalWithItsCause) {
    TempDir dir;
    support::write_file(dir / "notes.txt", "not a program\n");
    std::filesystem::permissions(dir / "notes.txt", std::filesystem::perms::owner_all);
    support::write_file(dir / "locked.exe", "#!/bin/sh\n");
    std::filesystem::permissions(dir / "locked.exe", std::filesystem::perms::owner_read);
    support::install_test_child(dir.path() / "game.exe");
    std::filesystem::create_directories(dir.path() / "folder.exe");

    struct Case {
        std::string program, working_directory, cause;
    } cases[] = {
        {dir / "missing.exe", dir.path(), "No such file or directory (os error 2)"},
        {dir / "folder.exe", dir.path(), "Permission denied (os error 13)"},
        {dir / "locked.exe", dir.path(), "Permission denied (os error 13)"},
        {dir / "notes.txt", dir.path(), "Exec format error (os error 8)"},
        {dir / "game.exe", dir / "gone", "No such file or directory (os error 2)"},
        {dir / "game.exe", "", "No such file or directory (os error 2)"},
        {dir / "game.exe" + std::string(1, '\0') + "x", dir.path(), "path contains a NUL character"},
    };
    for (const Case& c : cases) {
        auto pid = start_process(c.program, c.working_directory);
        ASSERT_FALSE(pid) << c.program;
        EXPECT_EQ(pid.error(), c.cause) << c.program;
    }
}

TEST(StartProcess, AChildThatEndsAtOnceIsNotLeftAsAZombie) {
    TempDir dir;
    support::install_test_child(dir.path() / "quick.exe");
    support::ChildSettings settings(dir / "report", 0);

    auto pid = start_process(dir / "quick.exe", dir.path());
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_TRUE(support::wait_for_report(dir / "report"));
    EXPECT_TRUE(support::wait_until([&] { return !is_process_alive(*pid); }));
    // Not a child of ours: nothing is left for us to wait for.
    EXPECT_EQ(::waitpid(static_cast<pid_t>(*pid), nullptr, WNOHANG), -1);
}

TEST(IsProcessAlive, FollowsAStartedProcessUntilItEnds) {
    TempDir dir;
    support::install_test_child(dir.path() / "sleeper.exe");
    support::ChildSettings settings(dir / "report", 60);
    auto pid = start_process(dir / "sleeper.exe", dir.path());
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_TRUE(support::wait_for_report(dir / "report"));

    EXPECT_TRUE(is_process_alive(*pid));
    support::kill_started(*pid);
    EXPECT_TRUE(support::wait_until([&] { return !is_process_alive(*pid); }));
}

TEST(IsProcessAlive, IsFalseForIdsThatAreNoRunningProcess) {
    EXPECT_TRUE(is_process_alive(static_cast<platform::ProcessId>(::getpid())));
    for (platform::ProcessId pid :
         {0u, static_cast<platform::ProcessId>(INT_MAX) + 1u, 0xFFFFFFFFu, 0xFFFFFFFEu})
        EXPECT_FALSE(is_process_alive(pid)) << pid;

    // A thread's id is no process id.
    std::atomic<pid_t> thread_id{0};
    std::atomic<bool> done{false};
    std::thread thread([&] {
        thread_id = ::gettid();
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(support::wait_until([&] { return thread_id != 0; }));
    EXPECT_FALSE(is_process_alive(static_cast<platform::ProcessId>(thread_id.load())));
    done = true;
    thread.join();

    // A child of ours that has exited but is not yet waited for is a zombie.
    pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    ASSERT_GT(zombie, 0);
    EXPECT_TRUE(
        support::wait_until([&] { return !is_process_alive(static_cast<platform::ProcessId>(zombie)); }));
    ::waitpid(zombie, nullptr, 0);
    EXPECT_FALSE(is_process_alive(static_cast<platform::ProcessId>(zombie))); // now no process at all
}

TEST(ProcessSnapshot, NamesProcessesByTheFileTheyExecuted) {
    TempDir dir;
    // Longer than the kernel's 15-byte record of the name.
    std::string long_name = "a_long_game_name_" + std::to_string(::getpid()) + ".EXE";
    support::install_test_child(dir.path() / "bin" / long_name);
    // A script runs as its interpreter; its own name is what a user knows it by.
    std::string script_name = "a_long_script_" + std::to_string(::getpid()) + ".exe";
    support::write_file(dir.path() / script_name, "#!/bin/sh\nwhile :; do sleep 0.1; done\n");
    std::filesystem::permissions(dir.path() / script_name, std::filesystem::perms::owner_all);

    support::ChildSettings settings(dir / "report", 60);
    auto program = start_process(dir / ("bin/" + long_name), dir.path());
    auto script = start_process(dir / script_name, dir.path());
    ASSERT_TRUE(program && script);
    ASSERT_TRUE(support::wait_for_report(dir / "report"));

    EXPECT_EQ(snapshot_name(*program), long_name);
    EXPECT_TRUE(support::wait_until([&] { return snapshot_name(*script) == script_name; }))
        << snapshot_name(*script).value_or("(gone)");
    EXPECT_EQ(snapshot_name(static_cast<platform::ProcessId>(::getpid())), "process_test");

    support::kill_started(*program);
    support::kill_started(*script);
}

TEST(ProcessSnapshot, LeavesZombiesOut) {
    pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    ASSERT_GT(zombie, 0);
    auto pid = static_cast<platform::ProcessId>(zombie);
    EXPECT_TRUE(support::wait_until([&] { return !snapshot_name(pid); }));
    ::waitpid(zombie, nullptr, 0);
}

TEST(ProcessSnapshot, ListsProcessesInAscendingIdOrder) {
    auto processes = platform::process_snapshot();
    ASSERT_FALSE(processes.empty());
    EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                               [](const auto& a, const auto& b) { return a.pid < b.pid; }));
}

} // namespace
