// Downloads project versions with the download_project command, as the window's page starts it
// (through the command handler, a task on the runtime, its progress events), from nginx on
// 127.0.0.1 and from an in-process HTTP server, and compares the wall time with one `curl`
// process fetching the same files over one kept-alive connection (which verifies nothing) and
// with that `curl` run followed by `sha256sum`. Then the peak memory of a process downloading
// one large file, over the same process idle.
//
// Prints table rows: | work | launcher | anchor | ratio | goal |
//
// Usage:
//   download_bench [large MiB = 1024] [small files = 10000] [one-file MiB = 1024]
//   download_bench serve WORK [large MiB] [small files] [one-file MiB]
//     writes the same versions under WORK/served, serves them with nginx, prints its base URL
//     and serves until its input ends (for the window bench); removes WORK/served then.

#include "framework/command.hpp"
#include "lib/dispatch.hpp"
#include "platform/sha256.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <httplib.h>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <pwd.h>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One served version: `slug` names the project in its URLs, with `file_count` files of `file_size`
// bytes each.
struct Scenario {
    std::string slug;
    std::size_t file_count;
    std::size_t file_size;
};

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "download_bench: " << what << "\n";
    std::exit(1);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string file_name(std::size_t index) {
    std::string name = "f";
    name += std::to_string(index);
    name += ".bin";
    return name;
}

// The version's path below the server root, used by `prepare`, by curl's URL list and by the
// `serve` layout; slug "small" gives "api/dl/small/versions/1".
std::string version_path(const Scenario& scenario) {
    return "api/dl/" + scenario.slug + "/versions/1";
}

// Writes the files and the manifest under served/api/dl/<slug>/versions/1/.
void prepare(const fs::path& served, const Scenario& scenario) {
    fs::path version = served / version_path(scenario);
    fs::create_directories(version / "download");
    // Seeded from count and size, so a scenario's bytes are the same on every run and differ
    // between scenarios; for example, 10000 files of 4096 bytes give the seed 10000 × 7919 + 4096.
    std::mt19937_64 random(scenario.file_count * 7919 + scenario.file_size);
    std::string files = "[";
    std::string content(scenario.file_size, '\0');
    for (std::size_t i = 0; i < scenario.file_count; ++i) {
        // Fills whole 8-byte words only; a tail shorter than 8 bytes keeps the zeros it started
        // with. The buffer is reused, so each file gets fresh words over the previous file's.
        for (std::size_t at = 0; at + 8 <= content.size(); at += 8) {
            std::uint64_t word = random();
            std::memcpy(content.data() + at, &word, 8);
        }
        std::ofstream(version / "download" / file_name(i), std::ios::binary)
            .write(content.data(), content.size());
        // Appends one manifest entry per file with its name, the SHA-256 of the bytes just written
        // and their size; every entry except the first is preceded by a comma.
        files += std::string(i ? "," : "") + R"({"path":")" + file_name(i) + R"(","sha256":")" +
                 platform::sha256_hex(content) + R"(","size":)" + std::to_string(content.size()) + "}";
    }
    files += "]";
    std::ofstream(version / "manifest")
        << R"({"project":")" << scenario.slug << R"(","version":"1","files":)" << files << "}";
}

// Binds to port 0 so the kernel chooses a free loopback port, reads the chosen number back with
// `getsockname`, then closes the socket so nginx can bind it.
int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("no free port on 127.0.0.1");
    ::close(fd);
    return ntohs(address.sin_port);
}

// Used as the readiness test for nginx: true once a plain TCP connect to the port succeeds.
bool accepts_connections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

void stop_child(pid_t child) {
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
}

// A web server in a child process, stopped when this goes.
class Server {
  public:
    // Owns the child: the destructor sends SIGTERM and reaps it. Copying is deleted so each child
    // is stopped and waited for once.
    Server(pid_t child, int port, std::string name) : m_child(child), m_port(port), m_name(std::move(name)) {}
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() { stop_child(m_child); }

    [[nodiscard]] std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    [[nodiscard]] const std::string& name() const { return m_name; }

  private:
    pid_t m_child;
    int m_port;
    std::string m_name;
};

// nginx in the foreground with a configuration of its own in `work`, serving `served` on a
// free loopback port.
std::unique_ptr<Server> start_nginx(const fs::path& work, const fs::path& served) {
    // Keeps nginx's configuration, pid file, error log and temp folders inside `work`, so nothing
    // outside the work folder is written.
    fs::path prefix = work / "nginx";
    fs::create_directories(prefix / "temp");
    int port = free_loopback_port();
    // The `user` line names the current user, or "nobody" when the user id has no passwd entry.
    const passwd* user = ::getpwuid(::geteuid());
    std::string p = prefix.string();
    std::ofstream(prefix / "nginx.conf") << "daemon off;\n"
                                         << "user " << (user ? user->pw_name : "nobody") << ";\n"
                                         << "worker_processes 2;\n"
                                         << "pid " << p << "/nginx.pid;\n"
                                         << "error_log " << p << "/error.log;\n"
                                         << "events { worker_connections 256; }\n"
                                         << "http {\n"
                                         << "  access_log off;\n"
                                         << "  client_body_temp_path " << p << "/temp/body;\n"
                                         << "  proxy_temp_path " << p << "/temp/proxy;\n"
                                         << "  fastcgi_temp_path " << p << "/temp/fastcgi;\n"
                                         << "  uwsgi_temp_path " << p << "/temp/uwsgi;\n"
                                         << "  scgi_temp_path " << p << "/temp/scgi;\n"
                                         << "  default_type application/octet-stream;\n"
                                         << "  sendfile on; tcp_nopush on; tcp_nodelay on;\n"
                                         << "  keepalive_requests 1000000; keepalive_timeout 120s;\n"
                                         << "  server {\n"
                                         << "    listen 127.0.0.1:" << port << ";\n"
                                         << "    root " << served.string() << ";\n"
                                         << "  }\n"
                                         << "}\n";
    pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // stopped with the bench, however it ends
        std::string config = (prefix / "nginx.conf").string();
        std::string error_log = (prefix / "error.log").string();
        ::execlp("nginx", "nginx", "-q", "-e", error_log.c_str(), "-p", p.c_str(), "-c", config.c_str(),
                 nullptr);
        std::perror("nginx");
        // `_Exit` leaves the failed child without running the parent's exit handlers or flushing
        // its copied stream buffers; 127 is the shell's status for a command that could not run.
        std::_Exit(127);
    }
    auto server = std::make_unique<Server>(child, port, "nginx");
    // Waits up to 500 × 10 ms, about 5 s, for the port to accept; a child that has already exited
    // fails at once. After the limit the server is returned anyway.
    for (int i = 0; i < 500 && !accepts_connections(port); ++i) {
        if (::waitpid(child, nullptr, WNOHANG) == child)
            fail("nginx did not start; see " + p + "/error.log");
        ::usleep(10'000);
    }
    return server;
}

// cpp-httplib serving `served` from a child process (so that its memory is not counted here).
std::unique_ptr<Server> start_in_process_server(const fs::path& served) {
    // The pipe carries the port the child bound back to the parent.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        fail("pipe");
    pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(pipe_fds[0]);
        httplib::Server server;
        server.set_keep_alive_max_count(1'000'000);
        server.set_tcp_nodelay(true);
        server.set_mount_point("/", served.string());
        // Binds before listening, so the port is known and sent while the server is not yet
        // serving. Connections made before `listen_after_bind` wait in the socket's backlog.
        int bound = server.bind_to_any_port("127.0.0.1");
        if (::write(pipe_fds[1], &bound, sizeof bound) != sizeof bound)
            std::_Exit(1);
        ::close(pipe_fds[1]);
        server.listen_after_bind();
        std::_Exit(0);
    }
    ::close(pipe_fds[1]);
    int port = 0;
    // Blocks until the child writes its port; a child that exits first closes the pipe, the read
    // returns 0 and the bench fails.
    if (::read(pipe_fds[0], &port, sizeof port) != sizeof port)
        fail("the in-process server did not start");
    ::close(pipe_fds[0]);
    return std::make_unique<Server>(child, port, "httplib");
}

// One download_project call through the command handler, as the page makes it; answers its
// wall time from the call to the answer.
double run_command(const std::string& api, const Scenario& scenario, const fs::path& install) {
    // A fresh runtime for each call. Progress events arrive through the AppHandle callback and are
    // counted in an atomic, since the command runs as a task on the runtime.
    auto runtime = std::make_shared<framework::Runtime>();
    auto events = std::make_shared<std::atomic<std::size_t>>(0);
    // The promise turns the reply callback into a blocking wait. The reply holds `answered` by
    // reference, so `answer.get()` must finish before this function returns.
    std::promise<framework::Reply::Answer> answered;
    std::future<framework::Reply::Answer> answer = answered.get_future();
    framework::CommandCall call{
        .name = "download_project",
        .payload = framework::Json{{"apiUrl", api},
                                   {"token", "bench"},
                                   {"projectSlug", scenario.slug},
                                   {"version", "1"},
                                   {"installDir", install.string()}},
        .app = framework::AppHandle(runtime, [events](const std::string&, const std::string&) { ++*events; }),
        .reply =
            framework::Reply([&answered](framework::Reply::Answer a) { answered.set_value(std::move(a)); }),
    };
    auto start = std::chrono::steady_clock::now();
    orvik::dispatch_command(std::move(call));
    framework::Reply::Answer result = answer.get();
    double elapsed = seconds_since(start);
    if (!result.ok)
        fail("download_project failed: " + result.text);
    // Exactly one progress event per file is required; any other count fails the bench.
    if (*events != scenario.file_count)
        fail("download_project sent " + std::to_string(*events) + " progress events for " +
             std::to_string(scenario.file_count) + " files");
    return elapsed;
}

// `std::system` runs the command through the shell, so the time includes starting that shell.
double run_shell(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        fail("failed: " + command);
    return seconds_since(start);
}

// One curl process fetching every file in manifest order over one kept-alive connection.
double run_curl(const std::string& api, const Scenario& scenario, const fs::path& out) {
    fs::create_directories(out);
    fs::path config = out / "curl.config";
    {
        // One `url`/`output` pair per file in manifest order. The inner scope closes the stream,
        // so the file is complete before curl reads it.
        std::ofstream list(config);
        for (std::size_t i = 0; i < scenario.file_count; ++i)
            list << "url = \"" << api << "/" << version_path(scenario) << "/download/" << file_name(i)
                 << "\"\n"
                 << "output = \"" << (out / file_name(i)).string() << "\"\n";
    }
    // `-K` reads the list written above; `--fail` turns an HTTP error into a nonzero exit, which
    // `run_shell` reports as a failure.
    return run_shell("curl -sS --fail -H 'Authorization: Bearer bench' -K '" + config.string() + "'");
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

void row(const std::string& work, const std::string& ours, const std::string& anchor, double ratio,
         const std::string& goal) {
    std::printf("| %s | %s | %s | %.2f× | %s |\n", work.c_str(), ours.c_str(), anchor.c_str(), ratio,
                goal.c_str());
    // Flushes each row so it shows up at once even when standard output is a pipe.
    std::fflush(stdout);
}

std::string describe(const Scenario& scenario) {
    // Whole MiB from 1 MiB up, KiB below that: 16 << 20 bytes gives "16 MiB", 4096 gives "4 KiB".
    std::size_t mib = scenario.file_size >> 20;
    std::string size = mib ? std::to_string(mib) + " MiB" : std::to_string(scenario.file_size >> 10) + " KiB";
    return std::to_string(scenario.file_count) + " files of " + size;
}

// The best of `rounds` runs of `measure`, each after `reset`.
template <typename Measure>
double best_of(int rounds, const fs::path& reset, Measure measure) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        // Removes the install folder before each run so each one starts empty, and once more after
        // the last run.
        fs::remove_all(reset);
        best = std::min(best, measure());
    }
    fs::remove_all(reset);
    return best;
}

void compare_with_curl(const Server& server, const Scenario& scenario, const fs::path& work) {
    constexpr int rounds = 2;
    std::string api = server.base_url();
    fs::path curl_out = work / "curl";
    double ours = best_of(rounds, work / "ours", [&] { return run_command(api, scenario, work / "ours"); });
    double curl = 1e300;
    double hashed = 1e300;
    // Each round fetches afresh, then hashes that round's files. Both minima are taken separately,
    // so `curl` and `hashed` may come from different rounds.
    for (int i = 0; i < rounds; ++i) {
        fs::remove_all(curl_out);
        double fetched = run_curl(api, scenario, curl_out);
        curl = std::min(curl, fetched);
        hashed = std::min(hashed, fetched + run_shell("cd '" + curl_out.string() +
                                                      "' && find . -name '*.bin' -print0 | xargs -0 -P1 "
                                                      "sha256sum > /dev/null"));
    }
    fs::remove_all(curl_out);
    std::string work_text = "download_project (command), " + describe(scenario) + ", " + server.name();
    // Goals apply only to nginx: files of 1 MiB and up allow 1.15×, smaller files 1.10×. The large
    // scenario (16 MiB) gets "≤ 1.15×", the small one (4 KiB) "≤ 1.10×".
    row(work_text, seconds_text(ours), "curl, one process, keep-alive: " + seconds_text(curl), ours / curl,
        server.name() != "nginx"          ? "–"
        : scenario.file_size >= (1 << 20) ? "≤ 1.15×"
                                          : "≤ 1.10×");
    row(work_text, seconds_text(ours), "curl, then sha256sum: " + seconds_text(hashed), ours / hashed,
        server.name() == "nginx" ? "(held)" : "–");
}

// Reads a line of the form "VmRSS:   20480 kB" and returns its number in KiB. The ':' check stops
// a field name from matching the start of a longer one. Answers 0 when the field is absent.
long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    }
    return 0;
}

// In a child process of its own: the high-water mark of its resident memory while one
// download_project call runs, over the same process just before (the mark restarts there).
void peak_memory(const Server& server, const Scenario& scenario, const fs::path& work) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        fail("pipe");
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Writing "5" to clear_refs resets the peak resident size (VmHWM) to the current one, so
        // the peak read afterwards covers only the download.
        std::ofstream("/proc/self/clear_refs") << "5";
        long idle = status_kib("VmRSS");
        run_command(server.base_url(), scenario, work / "ours");
        // Both figures are in KiB; the parent prints their difference.
        long figures[2] = {idle, status_kib("VmHWM")};
        if (::write(pipe_fds[1], figures, sizeof figures) != sizeof figures)
            std::_Exit(1);
        std::_Exit(0);
    }
    ::close(pipe_fds[1]);
    long figures[2] = {0, 0};
    // A child that ends before writing leaves a short read, and the run is failed below.
    bool read_all = ::read(pipe_fds[0], figures, sizeof figures) == sizeof figures;
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::remove_all(work / "ours");
    if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the memory run failed");
    char text[96];
    // For example, an idle size of 20480 KiB and a peak of 51200 KiB print "+30.0 MiB over idle
    // (20.0 MiB)".
    std::snprintf(text, sizeof text, "+%.1f MiB over idle (%.1f MiB)", (figures[1] - figures[0]) / 1024.0,
                  figures[0] / 1024.0);
    std::printf(
        "| peak memory, download_project (command) of one %zu MiB file, %s | %s | – | – | ≤ +64 MiB |\n",
        scenario.file_size >> 20, server.name().c_str(), text);
    std::fflush(stdout);
}

// Arguments start at `first`, so the same reader serves both usages. The large total is cut into
// 16 MiB files, so 1024 gives 64 files. The small scenario uses 4 KiB files, and "one" has a
// single file of the given MiB.
std::vector<Scenario> scenarios(int argc, char** argv, int first) {
    auto number = [&](int at, std::size_t fallback) {
        return argc > at ? static_cast<std::size_t>(std::stoul(argv[at])) : fallback;
    };
    return {{"large", number(first, 1024) / 16, 16 << 20},
            {"small", number(first + 1, 10000), 4096},
            {"one", 1, number(first + 2, 1024) << 20}};
}

void prepare_all(const fs::path& served, const std::vector<Scenario>& all) {
    for (const Scenario& scenario : all)
        prepare(served, scenario);
}

// Serves the versions with nginx until standard input ends.
int serve(const fs::path& work, const std::vector<Scenario>& all) {
    prepare_all(work / "served", all);
    {
        auto nginx = start_nginx(work, work / "served");
        std::printf("%s\n", nginx->base_url().c_str());
        std::fflush(stdout);
        char ignored[256];
        // Reads and discards input until end of file or an error. The base URL was printed and
        // flushed first, so the caller has it before waiting.
        while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
        }
    }
    // Runs after the block has destroyed the nginx Server, so the server is stopped before its
    // files are removed.
    fs::remove_all(work / "served");
    fs::remove_all(work / "nginx");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // "serve" needs WORK as well; its size arguments then start at argv[3].
    if (argc > 2 && std::string(argv[1]) == "serve")
        return serve(argv[2], scenarios(argc, argv, 3));

    std::vector<Scenario> all = scenarios(argc, argv, 1);
    std::string pattern = (fs::temp_directory_path() / "orvik-download-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("no work folder");
    fs::path work = pattern;
    // `mkdtemp` makes the folder with owner-only access; this widens it to 0755 so that other
    // users can read and traverse it.
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    prepare_all(work / "served", all);
    {
        auto nginx = start_nginx(work, work / "served");
        auto in_process = start_in_process_server(work / "served");
        // Both servers serve the multi-file scenarios; the single-file scenario is left for the
        // memory measurement.
        for (const Server* server : {nginx.get(), in_process.get()}) {
            for (const Scenario& scenario : all) {
                if (scenario.file_count > 1)
                    compare_with_curl(*server, scenario, work);
            }
        }
        // all[2] is the single-file scenario, measured against nginx only.
        peak_memory(*nginx, all[2], work);
    }
    // Runs after the block, so both servers are stopped and reaped before the work folder is
    // removed.
    fs::remove_all(work);
    return 0;
}
