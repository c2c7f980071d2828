/*
 * Checks the process commands: launching a project's program in its own folder, asking whether an
 * id still runs and scanning running processes for known program names. It also checks the helpers
 * working_directory_of and utf8_lossy directly. Launches use the test child installed under a
 * chosen name, which reports its folder and arguments to a file that the test waits for. Windows
 * programs go through Wine on the PATH. The ScanRunningProjects fixture starts its own children
 * and kills each in TearDown. It tags names with this process id so other test processes running
 * at the same time never match.
 */
#include "launcher/process_commands.hpp"
#include "launcher/utf8.hpp"
#include "platform/process.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"
#include "support/test_child.hpp"
#include "support/wait.hpp"
#include "support/wine.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using framework::Json;
using support::dispatch_call;
using support::TempDir;

TEST(WorkingDirectory, IsTheParentWithEitherSeparator) {
    struct Case {
        const char* exe_path;
        std::optional<std::string> parent;
    } cases[] = {
        {R"(C:\Games\demo\1.0\demo.exe)", R"(C:\Games\demo\1.0)"},
        {R"(C:\Games\demo\1.0\)", R"(C:\Games\demo)"},
        {"/games/demo/1.0/demo.exe", "/games/demo/1.0"},
        {"/games/demo//1.0//", "/games/demo"},
        {"/games/./demo.exe", "/games"},
        {"./demo.exe", "."},
        {"/demo.exe", "/"},
        {R"(C:\demo.exe)", R"(C:\)"},
        {"C:demo.exe", "C:"},
        {R"(\\server\share\demo.exe)", R"(\\server\share\)"},
        {"demo.exe", ""},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"\\", std::nullopt},
        {"//", std::nullopt},
        {"C:", std::nullopt},
        {R"(C:\)", std::nullopt},
        {"c:/", std::nullopt},
        {R"(\\server\share)", std::nullopt},
        {R"(\\server\share\)", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher::working_directory_of(c.exe_path), c.parent) << c.exe_path;
}

TEST(LaunchProject, StartsTheProgramInItsOwnFolderAndAnswersItsId) {
    TempDir dir;
    std::string exe = dir / "Games/demo/1.0/demo.exe";
    support::install_test_child(exe);
    support::ChildSettings settings(dir / "report", 0);

    auto answer = dispatch_call("launch_project", {{"exePath", exe}});
    ASSERT_TRUE(answer.ok) << answer.text;
    Json result = Json::parse(answer.text);
    auto pid = result["pid"].get<std::uint32_t>();
    // The whole text is compared, so key order and the absence of spaces are part of the answer.
    EXPECT_EQ(answer.text, R"({"pid":)" + std::to_string(pid) + R"(,"success":true})");

    auto report = support::wait_for_report(dir / "report");
    ASSERT_TRUE(report);
    // The child reports the exe's own folder as its working directory.
    EXPECT_EQ(report->working_directory, dir / "Games/demo/1.0");
    // The count is argv[0] alone, so the launch passes no extra arguments.
    EXPECT_EQ(report->argument_count, 1);

    // The child ended at once: it is then read as not running, not as a zombie.
    EXPECT_TRUE(support::wait_until([&] {
        auto running = dispatch_call("is_process_running", {{"pid", pid}});
        return running.ok && running.text == "false";
    }));
}

TEST(LaunchProject, RefusesWithTheCommandsErrorTexts) {
    TempDir dir;
    struct Case {
        Json payload;
        std::string error;
    } cases[] = {
        {{{"exePath", ""}}, "Cannot determine working directory"},
        {{{"exePath", "C:\\"}}, "Cannot determine working directory"},
        {{{"exePath", "/"}}, "Cannot determine working directory"},
        {{{"exePath", dir / "missing.exe"}}, "Failed to launch: No such file or directory (os error 2)"},
        {{{"exePath", dir.path().string() + "/"}}, "Failed to launch: Permission denied (os error 13)"},
        {{{"exePath", "demo.exe"}}, "Failed to launch: No such file or directory (os error 2)"},
        {{{"exePath", dir / "a" + std::string(1, '\0') + "/b.exe"}},
         "Failed to launch: path contains a NUL character"},
    };
    // Paths with no parent fail before any start with the working-directory text. A folder given
    // as the program fails with the system's permission error. A bare name passes the folder step
    // and fails as a missing file. A NUL in the path is refused with its own text and is not cut
    // short.
    for (const Case& c : cases) {
        auto answer = dispatch_call("launch_project", c.payload);
        EXPECT_FALSE(answer.ok) << c.payload.dump();
        EXPECT_EQ(answer.text, c.error) << c.payload.dump();
    }
    // An empty object lacks exePath and fails argument decoding.
    auto missing = dispatch_call("launch_project", Json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.text.starts_with("invalid args `exePath` for command `launch_project`: "))
        << missing.text;
}

TEST(LaunchProject, RefusesAWindowsProgramWhenNoWineIsOnThePath) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "empty");
    // PATH points only at an empty folder while path lives, so no wine program can be found.
    support::EnvVariable path("PATH", dir / "empty");
    support::install_windows_program(dir / "Games/demo/1.0/Demo.exe");

    auto answer = dispatch_call("launch_project", {{"exePath", dir / "Games/demo/1.0/Demo.exe"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Failed to launch: Wine is needed to start Windows programs, and no wine "
                           "program was found on the PATH");
}

// A Windows build unpacked from an archive (no execute bit), through the real Wine: Play's
// poll follows the answered id until the program ends, and the scan finds it by its name.
TEST(LaunchProject, PlaysAWindowsProgramThroughWineUntilItEnds) {
    support::WinePrefix prefix;
    // The sample program is given a 3-second lifetime so the test can watch it end.
    support::EnvVariable lifetime("ORVIK_SAMPLE_LIFETIME_SECONDS", "3");
    TempDir dir;
    // The name carries this process id, so the scan matches only this test's program.
    std::string name = "Demo" + std::to_string(::getpid()) + ".exe";
    std::string exe = dir / ("Games/demo/1.0/" + name);
    support::install_windows_program(exe);

    auto answer = dispatch_call("launch_project", {{"exePath", exe}});
    ASSERT_TRUE(answer.ok) << answer.text;
    auto pid = Json::parse(answer.text)["pid"].get<std::uint32_t>();
    // running asks about the answered id. scanned looks for any process with the program's name
    // under the key demo.
    auto running = [&] { return dispatch_call("is_process_running", {{"pid", pid}}).text == "true"; };
    auto scanned = [&] {
        return dispatch_call("scan_running_projects", {{"exeMap", {{"demo", name}}}}).text;
    };
    EXPECT_TRUE(running());
    // The scan answers an object from key to pid, so seeing exactly the launched id ties the name
    // match to the process the launch answered.
    std::string seen = R"({"demo":)" + std::to_string(pid) + "}";
    // A first start creates the Wine prefix before the program itself runs.
    EXPECT_TRUE(support::wait_until([&] { return scanned() == seen; }, std::chrono::minutes(2))) << scanned();
    EXPECT_TRUE(running());

    // Once the id stops running, the scan must find nothing either.
    EXPECT_TRUE(support::wait_until([&] { return !running(); }, std::chrono::minutes(1)));
    EXPECT_EQ(scanned(), "{}");
}

TEST(IsProcessRunning, AnswersForLiveAndGoneIdsAndRefusesBadIds) {
    auto self = dispatch_call("is_process_running", {{"pid", ::getpid()}});
    EXPECT_TRUE(self.ok);
    EXPECT_EQ(self.text, "true");
    // 0 and the largest 32-bit value are well-formed ids that name no process, so they answer
    // false, not an error.
    for (std::uint32_t pid : {0u, 0xFFFFFFFFu}) {
        auto answer = dispatch_call("is_process_running", {{"pid", pid}});
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.text, "false") << pid;
    }
    // A negative number, a value one past 32 bits, a string and a fraction all fail decoding as
    // pid.
    for (Json bad : {Json(-1), Json(4294967296ull), Json("12"), Json(1.5)}) {
        auto answer = dispatch_call("is_process_running", {{"pid", bad}});
        EXPECT_FALSE(answer.ok) << bad.dump();
        EXPECT_TRUE(answer.text.starts_with("invalid args `pid` for command `is_process_running`: "))
            << answer.text;
    }
}

// Valid sequences pass unchanged. Each invalid one becomes the replacement sequence, as many times
// as the cases show.
TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"game.exe", "game.exe"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                             // a cut sequence is one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate is not UTF-8
        {"\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher::utf8_lossy(c.bytes), c.text);
}

// Processes started for the scan, ended when the test ends.
class ScanRunningProjects : public ::testing::Test {
  protected:
    // Each child goes in its own numbered sub-folder, so two children can share a name. A failed
    // start is recorded as pid 0 and the test goes on.
    std::uint32_t start(const std::string& name) {
        std::string exe = m_dir / (std::to_string(m_started.size()) + "/" + name);
        support::install_test_child(exe);
        // Started through platform::start_process directly, not the launch command, with the
        // temporary folder as the working directory.
        auto pid = platform::start_process(exe, m_dir.path().string());
        EXPECT_TRUE(pid) << pid.error().text();
        m_started.push_back(pid.value_or(0));
        return pid.value_or(0);
    }
    // Every recorded id is handed to kill_started, including 0 from a failed start.
    void TearDown() override {
        for (std::uint32_t pid : m_started)
            support::kill_started(pid);
    }

    // Unique to this test process, so that tests running beside it do not match.
    std::string m_tag = std::to_string(::getpid());
    TempDir m_dir;
    // Declared after m_dir because members are built in declaration order and this one uses
    // m_dir's path.
    support::ChildSettings m_settings{m_dir / "report", 60};
    std::vector<std::uint32_t> m_started;
};

TEST_F(ScanRunningProjects, MatchesNamesWithAsciiCaseFoldingTheLastProcessWinning) {
    std::string game = "game" + m_tag + ".exe";
    std::string other = "Other" + m_tag + ".exe";
    // Two children share one name, so the answer must pick one of them.
    std::uint32_t first = start(game);
    std::uint32_t second = start(game);
    std::uint32_t other_pid = start(other);

    // "Later" is the snapshot's order.
    std::uint32_t later = 0;
    for (const auto& process : platform::process_snapshot()) {
        if (process.pid == first || process.pid == second)
            later = process.pid;
    }
    ASSERT_NE(later, 0u);

    // a and b differ from the started name only in ASCII case, and both match. c with a folder
    // part, d with no process and f with a shortened extension match nothing and are left out of
    // the answer.
    Json exe_map = {
        {"a", "GAME" + m_tag + ".EXE"},
        {"b", game},
        {"c", "bin/" + game},
        {"d", "missing" + m_tag + ".exe"},
        {"e", "other" + m_tag + ".EXE"},
        {"f", "game" + m_tag + ".ex"},
    };
    auto answer = dispatch_call("scan_running_projects", {{"exeMap", exe_map}});
    ASSERT_TRUE(answer.ok) << answer.text;
    Json expected = {{"a", later}, {"b", later}, {"e", other_pid}};
    EXPECT_EQ(Json::parse(answer.text), expected) << answer.text;
}

TEST_F(ScanRunningProjects, AnswersTheEmptyObjectWhenNothingMatchesAndRefusesOtherShapes) {
    for (Json exe_map : {Json::object(), Json{{"a", "missing" + m_tag + ".exe"}}}) {
        auto answer = dispatch_call("scan_running_projects", {{"exeMap", exe_map}});
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, "{}");
    }
    // An array, an object with a non-string value, a bare string and null are all refused as
    // exeMap.
    for (Json bad : {Json::array(), Json{{"a", 1}}, Json("game.exe"), Json(nullptr)}) {
        auto answer = dispatch_call("scan_running_projects", {{"exeMap", bad}});
        EXPECT_FALSE(answer.ok) << bad.dump();
        EXPECT_TRUE(answer.text.starts_with("invalid args `exeMap` for command `scan_running_projects`: "))
            << answer.text;
    }
}

} // namespace
