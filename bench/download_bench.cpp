// Downloads a project version from a local HTTP server with download_project and compares its
// wall time with one `curl` process fetching the same files one after another over a kept-alive
// connection (which verifies nothing), and with that `curl` run followed by `sha256sum`.
// Prints throughput, the ratios and the peak memory of the downloading process.
//
// Usage: download_bench [large MiB = 1024] [small files = 10000] [work folder = a new temporary folder]
//   large: files of 16 MiB adding up to the given size; small: that many files of 4 KiB.

#include "downloader/download_project.hpp"
#include "framework/command.hpp"
#include "platform/sha256.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Scenario {
    std::string slug;
    std::size_t file_count;
    std::size_t file_size;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes the served files and the manifest under served/api/dl/<slug>/versions/1/.
void prepare(const fs::path& served, const Scenario& scenario) {
    fs::path version = served / "api/dl" / scenario.slug / "versions/1";
    fs::create_directories(version / "download");
    std::mt19937_64 random(scenario.file_count * 7919 + scenario.file_size);
    std::string files = "[";
    std::string content(scenario.file_size, '\0');
    for (std::size_t i = 0; i < scenario.file_count; ++i) {
        for (std::size_t at = 0; at + 8 <= content.size(); at += 8) {
            std::uint64_t word = random();
            std::memcpy(content.data() + at, &word, 8);
        }
        std::string name = "f" + std::to_string(i) + ".bin";
        std::ofstream(version / "download" / name, std::ios::binary).write(content.data(), content.size());
        files += std::string(i ? "," : "") + R"({"path":")" + name + R"(","sha256":")" +
                 platform::sha256_hex(content) + R"(","size":)" + std::to_string(content.size()) + "}";
    }
    files += "]";
    std::ofstream(version / "manifest")
        << R"({"project":")" << scenario.slug << R"(","version":"1","files":)" << files << "}";
}

// Serves `served` from a child process (so that its memory is not counted here); answers its port.
pid_t start_server(const fs::path& served, int& port) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        std::exit(1);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        httplib::Server server;
        server.set_keep_alive_max_count(1'000'000);
        server.set_tcp_nodelay(true);
        server.set_mount_point("/", served.string());
        int bound = server.bind_to_any_port("127.0.0.1");
        if (::write(pipe_fds[1], &bound, sizeof bound) != sizeof bound)
            std::_Exit(1);
        ::close(pipe_fds[1]);
        server.listen_after_bind();
        std::_Exit(0);
    }
    ::close(pipe_fds[1]);
    if (::read(pipe_fds[0], &port, sizeof port) != sizeof port)
        std::exit(1);
    ::close(pipe_fds[0]);
    return child;
}

double run_download(const std::string& api, const Scenario& scenario, const fs::path& install) {
    auto runtime = std::make_shared<framework::Runtime>();
    framework::AppHandle app(runtime, [](const std::string&, const std::string&) {});
    auto start = std::chrono::steady_clock::now();
    auto result = downloader::download_project(app, {.api_url = api,
                                                     .token = "bench",
                                                     .project_slug = scenario.slug,
                                                     .version = "1",
                                                     .install_dir = install.string()});
    double elapsed = seconds_since(start);
    if (!result) {
        std::cerr << "download_project failed: " << result.error() << "\n";
        std::exit(1);
    }
    return elapsed;
}

double run_shell(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::cerr << "failed: " << command << "\n";
        std::exit(1);
    }
    return seconds_since(start);
}

// One curl process fetching every file in manifest order over one kept-alive connection.
double run_curl(const std::string& api, const Scenario& scenario, const fs::path& out) {
    fs::create_directories(out);
    fs::path config = out / "curl.config";
    {
        std::ofstream list(config);
        for (std::size_t i = 0; i < scenario.file_count; ++i) {
            std::string name = "f" + std::to_string(i) + ".bin";
            list << "url = \"" << api << "/api/dl/" << scenario.slug << "/versions/1/download/" << name
                 << "\"\n"
                 << "output = \"" << (out / name).string() << "\"\n";
        }
    }
    return run_shell("curl -sS --fail -H 'Authorization: Bearer bench' -K '" + config.string() + "'");
}

void report(const std::string& api, const Scenario& scenario, const fs::path& work) {
    double bytes = static_cast<double>(scenario.file_count) * static_cast<double>(scenario.file_size);
    double ours = run_download(api, scenario, work / "ours");
    double curl = run_curl(api, scenario, work / "curl" / scenario.slug);
    double hash = run_shell("find '" + (work / "curl" / scenario.slug).string() +
                            "' -name '*.bin' -print0 | xargs -0 sha256sum > /dev/null");
    std::printf("%s: %zu files of %zu bytes (%.1f MiB)\n", scenario.slug.c_str(), scenario.file_count,
                scenario.file_size, bytes / (1 << 20));
    std::printf("  download_project     %8.3f s  %8.1f MB/s\n", ours, bytes / ours / 1e6);
    std::printf("  curl                 %8.3f s  %8.1f MB/s  ratio %.2f\n", curl, bytes / curl / 1e6,
                ours / curl);
    std::printf("  curl + sha256sum     %8.3f s  %8.1f MB/s  ratio %.2f\n", curl + hash,
                bytes / (curl + hash) / 1e6, ours / (curl + hash));
    fs::remove_all(work / "ours");
    fs::remove_all(work / "curl");
}

} // namespace

int main(int argc, char** argv) {
    std::size_t large_mib = argc > 1 ? std::stoul(argv[1]) : 1024;
    std::size_t small_count = argc > 2 ? std::stoul(argv[2]) : 10000;
    fs::path work = argc > 3
                        ? fs::path(argv[3])
                        : fs::temp_directory_path() / ("orvik-download-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);

    std::vector<Scenario> scenarios{{"large", large_mib / 16, 16 << 20}, {"small", small_count, 4096}};
    for (const Scenario& scenario : scenarios)
        prepare(work / "served", scenario);
    int port = 0;
    pid_t server = start_server(work / "served", port);
    std::string api = "http://127.0.0.1:" + std::to_string(port);

    for (const Scenario& scenario : scenarios) {
        if (scenario.file_count > 0)
            report(api, scenario, work);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS of the downloading process: %.1f MiB\n", usage.ru_maxrss / 1024.0);

    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    fs::remove_all(work);
    return 0;
}
