#include "lib/dispatch.hpp"
#include "support/command_harness.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

using framework::Json;

namespace {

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
        auto [call, recorder] = harness.make_call(name, Json::object());
        EXPECT_FALSE(orvik::dispatch_command(std::move(call))) << name;
        EXPECT_FALSE(orvik::is_command(name)) << name;
    }
}

TEST(Dispatch, TheFrameworkIsToldExactlyTheElevenNames) {
    const char* taken[] = {"check_update",          "launch_project",         "update_project",
                           "find_exe_in_dir",       "download_project",       "extract_zip_file",
                           "uninstall_project",     "is_process_running",     "get_directory_size",
                           "scan_running_projects", "get_default_install_dir"};
    for (const char* name : taken)
        EXPECT_TRUE(orvik::is_command(name)) << name;
}

TEST(Dispatch, DefaultInstallDirIsTakenWithAnyPayload) {
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    support::CommandHarness harness;
    framework::Payload payloads[] = {Json::object(), Json(nullptr), Json::parse("[1,2]"),
                                     framework::BytesPayload{1}};
    for (auto& payload : payloads) {
        auto [call, recorder] = harness.make_call("get_default_install_dir", payload);
        ASSERT_TRUE(orvik::dispatch_command(std::move(call)));
        auto answer = recorder->wait_answer();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok);
        std::string dir = Json::parse(answer->text).get<std::string>();
        EXPECT_EQ(dir, "/srv/data/Orvik/projects");
    }
}

} // namespace
