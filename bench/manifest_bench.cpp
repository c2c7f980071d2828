// A manifest of millions of tiny entries (["a","",0], 11 bytes each), as a hostile server may send
// one under the document limit: download_project reads it through the command handler, and the
// server answers the first file request with 404, which ends the call. Measures the time from
// the manifest's last byte sent to the first file request, and the process's peak memory during
// the call over its memory before it (the manifest held by the server counts in both).
//
// Prints table rows: | work | launcher | anchor | ratio | goal |
//
// Usage: manifest_bench [entries = 5500000]

#include "framework/command.hpp"
#include "lib/dispatch.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <httplib.h>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "manifest_bench: " << what << "\n";
    std::exit(1);
}

std::uint64_t status_bytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field))
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

std::string manifest_of(std::size_t entries) {
    std::string manifest = R"(["p","v",[)";
    manifest.reserve(manifest.size() + entries * 11 + 2);
    for (std::size_t i = 0; i < entries; ++i)
        manifest += i == 0 ? R"(["a","",0])" : R"(,["a","",0])";
    manifest += "]]";
    return manifest;
}

// When the manifest's last byte went out, and when the first file was asked for.
struct Moments {
    std::atomic<Clock::rep> manifest_sent{0};
    std::atomic<Clock::rep> file_asked{0};
};

double mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t entries = argc > 1 ? std::stoull(argv[1]) : 5'500'000;
    auto manifest = std::make_shared<const std::string>(manifest_of(entries));
    Moments moments;

    httplib::Server server;
    server.Get("/api/dl/p/versions/v/manifest", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            manifest->size(), "application/json",
            [&, manifest](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (!sink.write(manifest->data() + offset, length))
                    return false;
                if (offset + length == manifest->size())
                    moments.manifest_sent = Clock::now().time_since_epoch().count();
                return true;
            });
    });
    server.Get("/api/dl/p/versions/v/download/a", [&](const httplib::Request&, httplib::Response& response) {
        moments.file_asked = Clock::now().time_since_epoch().count();
        response.status = 404;
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    // Bound and listening already: a request made before the loop runs waits in the queue.

    const fs::path install =
        fs::temp_directory_path() / ("orvik-manifest-bench-" + std::to_string(::getpid()));
    auto runtime = std::make_shared<framework::Runtime>();
    std::promise<framework::Reply::Answer> answered;
    auto answer = answered.get_future();
    framework::CommandCall call{
        .name = "download_project",
        .payload = framework::Json{{"apiUrl", "http://127.0.0.1:" + std::to_string(port)},
                                   {"token", "bench"},
                                   {"projectSlug", "p"},
                                   {"version", "v"},
                                   {"installDir", install.string()}},
        .app = framework::AppHandle(runtime, [](const std::string&, const std::string&) {}),
        .reply = framework::Reply([&](framework::Reply::Answer a) { answered.set_value(std::move(a)); }),
    };
    if (std::ofstream clear_refs("/proc/self/clear_refs"); !(clear_refs << "5" << std::flush))
        fail("the peak memory cannot be reset here");
    const std::uint64_t before = status_bytes("VmRSS:");
    const auto start = Clock::now();
    orvik::dispatch_command(std::move(call));
    const framework::Reply::Answer result = answer.get();
    const double call_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t peak = status_bytes("VmHWM:");
    server.stop();
    serving.join();
    fs::remove_all(install);
    if (result.ok || result.text != "Download failed for a: 404 Not Found")
        fail("unexpected answer: " + result.text);
    if (moments.file_asked == 0 || moments.manifest_sent == 0)
        fail("the first file was never asked for");

    const double to_first_request =
        std::chrono::duration<double>(Clock::duration(moments.file_asked - moments.manifest_sent)).count();
    const std::uint64_t growth = peak > before ? peak - before : 0;
    std::printf("manifest: %zu entries, %zu bytes; call %.2f s\n", entries, manifest->size(), call_seconds);
    std::printf(
        "| manifest of %zu tiny entries: first file request after its last byte | %.2f s | – | – | ≤ 2 s |\n",
        entries, to_first_request);
    std::printf("| manifest of %zu tiny entries: peak memory over the process before | %.1f MiB | document "
                "%.1f MiB | %.2f× | ≤ 2× |\n",
                entries, mib(growth), mib(manifest->size()),
                static_cast<double>(growth) / static_cast<double>(manifest->size()));
    return 0;
}
