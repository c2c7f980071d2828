#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_child.hpp"
#include "support/wait.hpp"
#include "support/wine.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using platform::is_process_alive;
using platform::start_process;
using support::TempDir;

// Searches a fresh snapshot one entry at a time. It returns the executable name recorded for pid,
// or nullopt once the process has ended or is left out of the snapshot, as zombies are.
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
    // The settings object stays alive for the whole test. It points the child's report at
    // dir/report and carries the mark "inherited", which the child can only echo back if
    // start_process passes on this process's environment.
    support::ChildSettings settings(dir / "report", 0, "inherited");

    auto pid = start_process(program, dir / "demo");
    ASSERT_TRUE(pid) << pid.error().text();
    EXPECT_GT(*pid, 0u);

    auto report = support::wait_for_report(dir / "report");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->working_directory, dir / "demo");
    // A single argument, argv0, holding the program path exactly as it was passed, with nothing
    // resolved.
    EXPECT_EQ(report->argument_count, 1);
    EXPECT_EQ(report->argv0, program);
    EXPECT_EQ(report->mark, "inherited");
}

TEST(StartProcess, FindsARelativeProgramFromOurFolderNotTheChilds) {
    TempDir dir;
    support::install_test_child(dir.path() / "demo/bin/demo.exe");
    support::ChildSettings settings(dir / "report", 0);
    // std::filesystem::relative works from the test's own current directory, so this text names
    // the program only from there. Resolved from the child's folder demo/bin, it would lead
    // nowhere.
    std::string relative = std::filesystem::relative(dir.path() / "demo/bin/demo.exe").string();
    ASSERT_FALSE(relative.starts_with('/'));

    auto pid = start_process(relative, dir / "demo/bin");
    ASSERT_TRUE(pid) << relative << ": " << pid.error().text();
    auto report = support::wait_for_report(dir / "report");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->working_directory, dir / "demo/bin");
    // argv0 keeps the relative text as given, while the program was still found from our folder.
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
    // Every refusal comes back from start_process itself, not as a child that starts and dies. A
    // folder and a file without execute permission give EACCES (13), a text file marked executable
    // gives ENOEXEC (8), and a missing or empty working directory gives ENOENT (2). A NUL inside
    // the path is refused before any system call.
    for (const Case& c : cases) {
        auto pid = start_process(c.program, c.working_directory);
        ASSERT_FALSE(pid) << c.program;
        EXPECT_EQ(pid.error().text(), c.cause) << c.program;
    }
}

TEST(StartProcess, AChildThatEndsAtOnceIsNotLeftAsAZombie) {
    TempDir dir;
    support::install_test_child(dir.path() / "quick.exe");
    support::ChildSettings settings(dir / "report", 0);

    auto pid = start_process(dir / "quick.exe", dir.path());
    ASSERT_TRUE(pid) << pid.error().text();
    ASSERT_TRUE(support::wait_for_report(dir / "report"));
    // The child exits as soon as it has reported, so this only polls until it is gone.
    EXPECT_TRUE(support::wait_until([&] { return !is_process_alive(*pid); }));
    // Not a child of ours: nothing is left for us to wait for.
    EXPECT_EQ(::waitpid(static_cast<pid_t>(*pid), nullptr, WNOHANG), -1);
}

TEST(IsProcessAlive, FollowsAStartedProcessUntilItEnds) {
    TempDir dir;
    support::install_test_child(dir.path() / "sleeper.exe");
    // With 60 here instead of 0, the child is still running when checked and is ended by
    // kill_started.
    support::ChildSettings settings(dir / "report", 60);
    auto pid = start_process(dir / "sleeper.exe", dir.path());
    ASSERT_TRUE(pid) << pid.error().text();
    ASSERT_TRUE(support::wait_for_report(dir / "report"));

    // The report has been written, so the child has started and is still within its lifetime.
    EXPECT_TRUE(is_process_alive(*pid));
    support::kill_started(*pid);
    EXPECT_TRUE(support::wait_until([&] { return !is_process_alive(*pid); }));
}

TEST(IsProcessAlive, IsFalseForIdsThatAreNoRunningProcess) {
    // Our own id is the one id sure to belong to a running process.
    EXPECT_TRUE(is_process_alive(static_cast<platform::ProcessId>(::getpid())));
    // As a signed pid_t these become 0 or negative values: INT_MAX + 1 wraps to INT_MIN,
    // 0xFFFFFFFF to -1 and 0xFFFFFFFE to -2. No single process has any of these ids.
    for (platform::ProcessId pid :
         {0u, static_cast<platform::ProcessId>(INT_MAX) + 1u, 0xFFFFFFFFu, 0xFFFFFFFEu})
        EXPECT_FALSE(is_process_alive(pid)) << pid;

    // A thread's id is no process id.
    std::atomic<pid_t> thread_id{0};
    std::atomic<bool> done{false};
    // The thread publishes its kernel thread id and keeps running, polling done, until the check
    // below is finished. On Linux a thread id can be looked up much like a process id, so this
    // catches a check that accepts any task.
    std::thread thread([&] {
        thread_id = ::gettid();
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Waits until the thread has stored its id, 0 being the unset value.
    ASSERT_TRUE(support::wait_until([&] { return thread_id != 0; }));
    EXPECT_FALSE(is_process_alive(static_cast<platform::ProcessId>(thread_id.load())));
    done = true;
    thread.join();

    // A child of ours that has exited but is not yet waited for is a zombie.
    pid_t zombie = ::fork();
    // The forked copy leaves through _exit, so it runs none of this process's exit handlers or
    // test framework teardown.
    if (zombie == 0)
        ::_exit(0);
    ASSERT_GT(zombie, 0);
    // Polled because the child may not have exited yet. Once it has, the unreaped zombie must
    // already count as not alive.
    EXPECT_TRUE(
        support::wait_until([&] { return !is_process_alive(static_cast<platform::ProcessId>(zombie)); }));
    ::waitpid(zombie, nullptr, 0);
    // After waitpid has reaped it, the id names nothing at all.
    EXPECT_FALSE(is_process_alive(static_cast<platform::ProcessId>(zombie))); // now no process at all
}

TEST(IsWindowsProgram, KnowsAPeImageByItsHeaders) {
    TempDir dir;
    const std::string image = support::windows_program_bytes();
    ASSERT_GT(image.size(), 0x40u);
    // The two little-endian bytes at 0x3C of the DOS header give the offset of the PE signature,
    // called pe below.
    const std::size_t pe = static_cast<unsigned char>(image[0x3C]) | static_cast<unsigned char>(image[0x3D])
                                                                         << 8;
    // Each case is the valid image with bytes overwritten at one offset, so exactly one header
    // field differs from a good image.
    auto patched = [&](std::size_t at, std::string_view bytes) {
        std::string copy = image;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    using namespace std::string_view_literals;
    // pe + 20 holds the optional header's size and pe + 24 starts the optional header, whose first
    // two bytes tell the image kinds apart. The cut at pe + 25 ends inside that field, and the
    // patch at 0x3C points the header offset far past the end of the file.
    struct Case {
        const char* name;
        std::string bytes;
        bool windows_program;
    } cases[] = {
        {"pe32plus.exe", image, true},
        {"pe32.exe", patched(pe + 24, "\x0b\x01"sv), true},
        {"no-mz.exe", patched(0, "ZM"), false},
        {"no-signature.exe", patched(pe, "PX"), false},
        {"rom-kind.exe", patched(pe + 24, "\x07\x01"sv), false},
        {"no-optional-header.exe", patched(pe + 20, "\0\0"sv), false},
        {"offset-past-the-end.exe", patched(0x3C, "\xff\xff\xff\x7f"sv), false},
        {"cut-in-the-header.exe", image.substr(0, pe + 25), false},
        {"dos-header-only.exe", image.substr(0, 0x40), false},
        {"mz-only.exe", "MZ", false},
        {"empty.exe", "", false},
        {"script.exe", "#!/bin/sh\n", false},
    };
    // Each case is written to its own file so that is_windows_program reads it from disk by path.
    for (const Case& c : cases) {
        support::write_file(dir / c.name, c.bytes);
        EXPECT_EQ(platform::is_windows_program(dir / c.name), c.windows_program) << c.name;
    }

    // A folder carrying a program's name must be answered false without being read as an image.
    std::filesystem::create_directories(dir.path() / "folder.exe");
    ASSERT_EQ(::mkfifo((dir / "fifo.exe").c_str(), 0600), 0);
    // A FIFO with no writer would block a plain open: it must answer at once.
    for (const char* name : {"missing.exe", "folder.exe", "fifo.exe"})
        EXPECT_FALSE(platform::is_windows_program(dir / name)) << name;
}

TEST(StartProcess, StartsAWindowsProgramThroughTheWineOnThePath) {
    TempDir dir;
    // A stand-in for Wine that reports how it was started; a relative PATH entry holding
    // another one is passed over.
    support::install_test_child(dir / "bin/wine");
    support::install_test_child(dir / "relative/wine");
    std::string relative = std::filesystem::relative(dir.path() / "relative").string();
    // The leading colon gives an empty entry. It is followed by the relative folder, then
    // dir/empty (never created here), and only then dir/bin. The expected argv0 shows that none of
    // the first three supplies wine.
    support::EnvVariable path("PATH", ":" + relative + ":" + (dir / "empty") + ":" + (dir / "bin"));
    support::install_windows_program(dir / "game/1.0/Game.exe");
    support::ChildSettings settings(dir / "report", 0, "inherited");

    // The program is named relative to our current directory, while wine starts in game/1.0, where
    // that relative text would no longer lead to it.
    std::string program = std::filesystem::relative(dir.path() / "game/1.0/Game.exe").string();
    auto pid = start_process(program, dir / "game/1.0");
    ASSERT_TRUE(pid) << pid.error().text();
    auto report = support::wait_for_report(dir / "report");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->argv0, dir / "bin/wine");
    // Two arguments: wine itself and the program's path.
    EXPECT_EQ(report->argument_count, 2);
    // The program's path made absolute, as Wine runs in the program's folder.
    EXPECT_TRUE(report->first_argument.starts_with('/')) << report->first_argument;
    // equivalent is used instead of string equality because the absolute path may be spelled
    // differently from dir's. Passing error keeps a failed comparison from throwing.
    std::error_code error;
    EXPECT_TRUE(std::filesystem::equivalent(report->first_argument, dir / "game/1.0/Game.exe", error));
    EXPECT_EQ(report->working_directory, dir / "game/1.0");
    EXPECT_EQ(report->mark, "inherited");
}

TEST(StartProcess, RefusesAWindowsProgramWithoutWineAndStillStartsNativeOnes) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "empty");
    support::EnvVariable path("PATH", dir / "empty");
    support::install_windows_program(dir / "Game.exe");
    support::install_test_child(dir / "native.exe");
    support::ChildSettings settings(dir / "report", 0);

    // With no wine anywhere on PATH, the Windows image is refused with the wine_needed text. The
    // native program started right after still runs, so the need for Wine is decided per program.
    auto windows = start_process(dir / "Game.exe", dir.path());
    ASSERT_FALSE(windows);
    EXPECT_EQ(windows.error().text(), platform::wine_needed);
    auto native = start_process(dir / "native.exe", dir.path());
    ASSERT_TRUE(native) << native.error().text();
    EXPECT_TRUE(support::wait_for_report(dir / "report"));
}

// With the real Wine: the program keeps the process that was started, so its id follows it
// from the prefix's creation to the program's end, and the snapshot names it by its .exe.
TEST(StartProcess, AWindowsProgramRunsUnderWineInTheProcessItWasStartedIn) {
    support::WinePrefix prefix;
    support::EnvVariable lifetime("ORVIK_SAMPLE_LIFETIME_SECONDS", "3");
    TempDir dir;
    std::string name = "windows_game_" + std::to_string(::getpid()) + ".exe"; // longer than comm's 15 bytes
    support::install_windows_program(dir.path() / "game" / name);

    auto pid = start_process(dir / ("game/" + name), dir / "game");
    ASSERT_TRUE(pid) << pid.error().text();
    // /proc/<pid> gives the kernel's own view to compare with the snapshot: comm cut to 15 bytes
    // plus a newline, and cwd as a link to the working folder.
    std::string proc = "/proc/" + std::to_string(*pid);
    // A first start creates the prefix before the program runs: seconds, under Wine's own name.
    EXPECT_TRUE(support::wait_until([&] { return snapshot_name(*pid) == name; }, std::chrono::minutes(2)))
        << snapshot_name(*pid).value_or("(gone)");
    // Still alive once named, so the program runs in the very process whose id start_process
    // returned.
    EXPECT_TRUE(is_process_alive(*pid));
    EXPECT_EQ(support::read_text(proc + "/comm"), name.substr(0, 15) + "\n");
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd", error), dir.path() / "game");

    // Allows up to a minute for the program to end. The waitpid that follows shows it was never
    // our child, as with native programs.
    EXPECT_TRUE(support::wait_until([&] { return !is_process_alive(*pid); }, std::chrono::minutes(1)));
    EXPECT_EQ(::waitpid(static_cast<pid_t>(*pid), nullptr, WNOHANG), -1);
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

    // Both starts inherit these settings, but only the test child writes a report. The 60 keeps it
    // running until it is killed below, and the script loops without end.
    support::ChildSettings settings(dir / "report", 60);
    auto program = start_process(dir / ("bin/" + long_name), dir.path());
    auto script = start_process(dir / script_name, dir.path());
    ASSERT_TRUE(program && script);
    // The report proves only that the long-named program is up. The script is polled for below
    // because its name need not show at once.
    ASSERT_TRUE(support::wait_for_report(dir / "report"));

    // The snapshot gives the whole name with its case kept, past the 15 bytes the kernel records.
    EXPECT_EQ(snapshot_name(*program), long_name);
    EXPECT_TRUE(support::wait_until([&] { return snapshot_name(*script) == script_name; }))
        << snapshot_name(*script).value_or("(gone)");
    // This test's own process is named by the file name of its executable.
    EXPECT_EQ(snapshot_name(static_cast<platform::ProcessId>(::getpid())), "process_test");

    // Otherwise both would run on: the test child for its 60 seconds and the script forever.
    support::kill_started(*program);
    support::kill_started(*script);
}

TEST(ProcessSnapshot, LeavesZombiesOut) {
    pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    ASSERT_GT(zombie, 0);
    auto pid = static_cast<platform::ProcessId>(zombie);
    // Polls until the exited but unreaped child drops out of the snapshot; waitpid then reaps it.
    EXPECT_TRUE(support::wait_until([&] { return !snapshot_name(pid); }));
    ::waitpid(zombie, nullptr, 0);
}

TEST(ProcessSnapshot, ListsProcessesInAscendingIdOrder) {
    auto processes = platform::process_snapshot();
    ASSERT_FALSE(processes.empty());
    // Ids must not decrease from one entry to the next.
    EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                               [](const auto& a, const auto& b) { return a.pid < b.pid; }));
}

} // namespace
