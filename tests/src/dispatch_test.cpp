/*
 * Tests the command dispatcher through a support harness: is_command says whether a name is in the
 * command table, and dispatch_command takes a call built by the harness, whose recorder later
 * yields the reply. Names outside the table are reported as not commands, and when dispatched
 * anyway they end in a failed reply saying no answer came. get_default_install_dir answers from
 * XDG_DATA_HOME whatever payload it gets, and commands that take arguments name the first key that
 * is absent.
 */
#include "lib/dispatch.hpp"
#include "support/command_harness.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using framework::Json;

namespace {

// The refused names are near misses of real ones: another case, one letter short or extra, a
// trailing space, letter runs of several lengths and the empty string, so a name matches only when
// it is the whole name, byte for byte.
TEST(Dispatch, RefusesEveryNameOutsideTheTable) {
    support::CommandHarness harness;
    const char* refused[] = {"",
                             "Check_update",
                             "check_updat",
                             "check_updates",
                             "check_update ",
                             "get_default_install_di",
                             "get_default_install_dirs",
                             "GET_DEFAULT_INSTALL_DIR",
                             "abcdefghijklm",
                             "abcdefghijklmnopqrs",
                             "abcdefghijklmnopqrst",
                             "abcdefghijklmnopqrstuv",
                             "nope"};
    for (const char* name : refused) {
        EXPECT_FALSE(orvik::is_command(name)) << name;
        // Handed over all the same, the call is dropped, and its reply rejects it.
        auto [call, recorder] = harness.make_call(name, Json::object());
        orvik::dispatch_command(std::move(call));
        // The answer is asserted before use because the checks below dereference it.
        auto answer = recorder->wait_answer();
        ASSERT_TRUE(answer) << name;
        EXPECT_FALSE(answer->ok) << name;
        EXPECT_EQ(answer->text, "command ended without an answer") << name;
    }
}

// Each of these eleven names must be accepted by is_command.
TEST(Dispatch, TheFrameworkIsToldExactlyTheElevenNames) {
    const char* taken[] = {"check_update",          "launch_project",         "update_project",
                           "find_exe_in_dir",       "download_project",       "extract_zip_file",
                           "uninstall_project",     "is_process_running",     "get_directory_size",
                           "scan_running_projects", "get_default_install_dir"};
    for (const char* name : taken)
        EXPECT_TRUE(orvik::is_command(name)) << name;
}

TEST(Dispatch, DefaultInstallDirIsTakenWithAnyPayload) {
    // The last argument of 1 overwrites any inherited value, so the expected directory is fixed:
    // "/srv/data" followed by "/Orvik/projects". It is set before the harness is built.
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    support::CommandHarness harness;
    // The payloads are an empty object, null, an array and a bytes payload, and none holds any
    // key, so the reply must not depend on the payload.
    framework::Payload payloads[] = {Json::object(), Json(nullptr), Json::parse("[1,2]"),
                                     framework::BytesPayload{1}};
    for (auto& payload : payloads) {
        auto [call, recorder] = harness.make_call("get_default_install_dir", payload);
        orvik::dispatch_command(std::move(call));
        auto answer = recorder->wait_answer();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok);
        // The reply text is a JSON string, so it is parsed back to compare the path itself and not
        // its quoted form.
        std::string dir = Json::parse(answer->text).get<std::string>();
        EXPECT_EQ(dir, "/srv/data/Orvik/projects");
    }
}

// Each request reads its keys in order: with the keys before one given, the first missing
// one is the one named, so every key is spelled as the page sends it.
TEST(Dispatch, RequestsReadTheirKeysInOrder) {
    struct Case {
        const char* command;
        std::vector<const char*> keys;
    };
    const Case cases[] = {
        {"download_project", {"apiUrl", "token", "projectSlug", "version", "installDir"}},
        {"update_project",
         {"apiUrl", "token", "projectSlug", "currentVersion", "latestVersion", "installDir"}},
        {"check_update", {"apiUrl", "token", "projectSlug", "currentVersion", "latestVersion"}},
        {"extract_zip_file", {"zipPath", "destDir"}},
        {"launch_project", {"exePath"}},
        {"is_process_running", {"pid"}},
        {"scan_running_projects", {"exeMap"}},
        {"find_exe_in_dir", {"dirPath"}},
        {"get_directory_size", {"dirPath"}},
        {"uninstall_project", {"installPath"}},
    };
    // For download_project, the first call with an empty object must name apiUrl. After apiUrl is
    // set the next call must name token, and so on up to installDir. The complete payload is never
    // dispatched.
    for (const Case& c : cases) {
        Json payload = Json::object();
        for (const char* key : c.keys) {
            auto answer = support::dispatch_call(c.command, payload);
            EXPECT_FALSE(answer.ok) << c.command << " " << key;
            // For example "invalid args `apiUrl` for command `download_project`: ". Only this
            // prefix is checked, not the reason after it.
            std::string expected =
                std::string("invalid args `") + key + "` for command `" + c.command + "`: ";
            EXPECT_TRUE(answer.text.starts_with(expected)) << answer.text;
            // Only the keys up to the current one are present, so the failure cannot come from a
            // later key.
            payload[key] = "x";
        }
    }
}

} // namespace
