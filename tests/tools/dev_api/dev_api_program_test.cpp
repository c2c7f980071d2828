/*
 * Runs the orvik-dev-api executable as a child process and checks its command-line behaviour.
 * Program spawns it with standard output piped back and reads it line by line. stop() sends
 * SIGTERM and returns the exit code, and the destructor kills and reaps a child that is still
 * running. The tests check that the first output line is the base URL, that options take effect,
 * that bad arguments exit with 2, that a taken port exits with 1, and that the server listens only
 * on 127.0.0.1.
 */
#include "client.hpp"

#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn so that the child inherits this process's environment.
extern char** environ;

using dev_api_test::Client;
using dev_api_test::json_of;

namespace {

namespace fs = std::filesystem;

// The program is built beside the sample program.
fs::path program_path() {
    return dev_api::built_sample_program().parent_path() / "orvik-dev-api";
}

// orvik-dev-api as a child process whose standard output the test reads.
class Program {
  public:
    // argv points into the strings of `arguments`. These stay alive until posix_spawn has copied
    // them into the child.
    explicit Program(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), program_path().string());
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        int pipe_ends[2];
        EXPECT_EQ(::pipe(pipe_ends), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end. The child closes its copy of
        // the read end.
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        EXPECT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[1]);
        // With the parent's write end closed, fgets sees end of file once the child exits instead
        // of blocking.
        m_output = ::fdopen(pipe_ends[0], "r");
    }
    ~Program() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
        std::fclose(m_output);
    }

    // Reads up to 511 characters and drops the newline. It gives an empty string at end of file,
    // and a longer line comes back in pieces.
    std::string read_line() {
        char line[512] = {};
        if (!std::fgets(line, sizeof line, m_output)) {
            return {};
        }
        std::string text = line;
        if (text.ends_with('\n')) {
            text.pop_back();
        }
        return text;
    }

    int stop() {
        ::kill(m_pid, SIGTERM);
        return wait();
    }

    // Gives the exit code, or -1 if a signal ended the child. Resetting m_pid stops the destructor
    // from killing a reaped process.
    int wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t m_pid = -1;
    std::FILE* m_output = nullptr;
};

TEST(Program, PrintsItsBaseUrlServesTheSampleCatalogueAndStopsOnSigterm) {
    Program program({"--token-lifetime", "60"});
    const auto base_url = program.read_line();
    ASSERT_TRUE(base_url.starts_with("http://127.0.0.1:")) << base_url;

    Client client(base_url);
    auto login =
        json_of(client.post("/api/auth/login", {{"email", "demo@orvik.test"}, {"password", "orvik-demo"}}));
    client.set_token(login["accessToken"]);
    // Without --empty, the program serves the sample catalogue of six projects.
    EXPECT_EQ(json_of(client.get("/api/projects"))["projects"].size(), 6u);
    // The program starts with test hooks off, unlike Options' default.
    EXPECT_EQ(client.post("/__test/faults", {{"path", "/x"}})->status, 404)
        << "test hooks are off unless asked for";

    // The verification code is written to standard output, which is the next line read.
    client.post("/api/auth/send-code", {{"email", "someone@orvik.test"}});
    EXPECT_NE(program.read_line().find("someone@orvik.test"), std::string::npos)
        << "the code goes to the output";
    EXPECT_EQ(program.stop(), 0);
}

TEST(Program, TakesItsPortDataAndAccountOptions) {
    int port = 0;
    {
        // A probe server finds a free ephemeral port and releases it when it goes out of scope.
        auto probe = dev_api_test::start_server();
        ASSERT_TRUE(probe);
        port = probe->port(); // free again once the probe stops
    }
    // --empty gives an empty catalogue, --test-hooks enables /__test/, and the demo account and
    // allowed origin are replaced.
    Program program({"--port", std::to_string(port), "--empty", "--test-hooks", "--demo-email", "me@x.test",
                     "--demo-password", "pw-123456", "--allow-origin", "http://localhost:1420"});
    EXPECT_EQ(program.read_line(), "http://127.0.0.1:" + std::to_string(port));
    Client client("http://127.0.0.1:" + std::to_string(port));
    auto login = json_of(client.post("/api/auth/login", {{"email", "me@x.test"}, {"password", "pw-123456"}}));
    client.set_token(login["accessToken"]);
    auto projects = client.get("/api/projects", {{"Origin", "http://localhost:1420"}});
    EXPECT_TRUE(json_of(projects)["projects"].empty());
    EXPECT_EQ(projects->get_header_value("Access-Control-Allow-Origin"), "http://localhost:1420");
    // This hook answers 204 only because --test-hooks was given.
    EXPECT_EQ(client.post("/__test/expire-tokens", {})->status, 204);
    EXPECT_EQ(program.stop(), 0);
}

TEST(Program, RefusesUnknownOptionsAndMalformedValues) {
    const std::vector<std::vector<std::string>> refused = {
        {"--no-such-option"}, {"--port", "http"}, {"--port", "70000"}, {"--token-lifetime", "0"}, {"--data"}};
    for (const auto& arguments : refused) {
        Program program(arguments);
        EXPECT_EQ(program.wait(), 2) << arguments[0];
    }
}

// A port another server listens on is refused with a text that says so: two servers on one port
// would split its connections between them, and refuse each other's tokens.
TEST(Listening, RefusesAPortThatIsTaken) {
    auto first = dev_api_test::start_server();
    ASSERT_TRUE(first);
    dev_api::Options options;
    options.port = first->port();
    // A second server on the same port fails instead of sharing it, and the error text names the
    // port.
    auto second = dev_api::Server::start(options);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "cannot listen on 127.0.0.1:" + std::to_string(first->port()) +
                                  ": the port is taken by another program");

    Program program({"--port", std::to_string(first->port()), "--empty"});
    // The program exits with 1 for a port it cannot listen on, which is distinct from 2 for bad
    // arguments.
    EXPECT_EQ(program.wait(), 1);
}

TEST(Listening, OnlyOnTheLoopbackAddress127001) {
    auto server = dev_api_test::start_server();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->base_url(), "http://127.0.0.1:" + std::to_string(server->port()));
    httplib::Client elsewhere("127.0.0.2", server->port());
    elsewhere.set_connection_timeout(2, 0);
    EXPECT_FALSE(elsewhere.Get("/api/projects")) << "another loopback address reaches nothing";
}

} // namespace
