// Installs a large signed launcher package from a local HTTP server with the self-updater and
// prints the time, the throughput and the process's peak resident memory for each signature
// form. The prehashed form hashes the package as a stream; the legacy form maps the file, so
// its peak counts the mapped (clean, reclaimable) file pages.
//
// Usage: update_install_bench [package MiB = 512] [work folder = a new temporary folder]

#include "updater/updater.hpp"

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <iostream>
#include <random>
#include <sodium.h>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(const std::string& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the terminating NUL that sodium_bin2base64 writes; dropping it
    // leaves only the base64 text.
    text.resize(text.size() - 1);
    return text;
}

// Peak resident memory in KiB since the last reset.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::atol(line.c_str() + 6);
    return -1;
}

void reset_peak_rss() {
    // Writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one, so each
    // install's peak counts from its own start.
    std::ofstream("/proc/self/clear_refs") << "5";
}

void write_package(const fs::path& path, std::size_t mib) {
    std::ofstream out(path, std::ios::binary);
    // The fixed seed makes the package the same bytes on every run; each MiB block is filled with
    // 64-bit random words, 8 bytes at a time.
    std::mt19937_64 random(42);
    std::string block(1024 * 1024, '\0');
    for (std::size_t i = 0; i < mib; ++i) {
        for (std::size_t j = 0; j + 8 <= block.size(); j += 8) {
            auto value = random();
            std::memcpy(block.data() + j, &value, 8);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

int run(const std::string& command) {
    // The command's output is discarded; the result is std::system's raw status, nonzero on
    // failure.
    return std::system((command + " >/dev/null 2>&1").c_str());
}

} // namespace

int main(int argc, char** argv) {
    std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 512;
    fs::path work = argc > 2 ? fs::path(argv[2]) : fs::path();
    bool own_work = work.empty();
    if (own_work) {
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is kept in a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "orvik-update-bench-XXXXXX").string();
        work = ::mkdtemp(pattern.data());
    }
    fs::path package = work / "package.bin";
    fs::path executable = work / "orvik";
    write_package(package, mib);
    // Generates a key pair with no password (-W), overwriting any old keys in the folder (-f).
    if (run("minisign -G -f -W -p '" + (work / "k.pub").string() + "' -s '" + (work / "k.key").string() +
            "'") != 0) {
        std::cerr << "minisign -G failed\n";
        return 1;
    }

    httplib::Server server;
    // Binding first gives the port for the update URL before the handler is registered and before
    // the listening thread starts.
    int port = server.bind_to_any_port("127.0.0.1");
    server.Get("/package", [&](const httplib::Request&, httplib::Response& response) {
        // Each request opens its own stream, held by the provider so that it lives as long as the
        // response's callbacks.
        auto in = std::make_shared<std::ifstream>(package, std::ios::binary);
        response.set_content_provider(fs::file_size(package), "application/octet-stream",
                                      [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          // At most 256 KiB goes out per callback; the provider
                                          // seeks to the given offset each time, and httplib calls
                                          // again until the file's size has been sent.
                                          std::string chunk(std::min<std::size_t>(length, 256 * 1024), '\0');
                                          in->seekg(static_cast<std::streamoff>(offset));
                                          in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                                          sink.write(chunk.data(), static_cast<std::size_t>(in->gcount()));
                                          return true;
                                      });
    });
    std::thread listener([&] { server.listen_after_bind(); });

    updater::UpdaterConfig config{.endpoints = {}, .pubkey = base64(read_file(work / "k.pub"))};
    std::printf("package: %zu MiB from 127.0.0.1\n", mib);
    // The prehashed signature is measured first, then the legacy one (minisign -l), each
    // re-signing the same package.
    for (bool legacy : {false, true}) {
        fs::path signature = work / "package.minisig";
        if (run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + (work / "k.key").string() +
                "' -m '" + package.string() + "' -x '" + signature.string() + "'") != 0) {
            std::cerr << "minisign -S failed\n";
            return 1;
        }
        // The executable is rewritten with a small placeholder before each install, so both forms
        // replace the same old file.
        std::ofstream(executable) << "old";
        updater::Update update;
        update.version = "0.0.9";
        update.url = "http://127.0.0.1:" + std::to_string(port) + "/package";
        update.signature = base64(read_file(signature));

        // The peak is reset just before the call, so signing and the previous install are not
        // counted in it.
        reset_peak_rss();
        auto start = std::chrono::steady_clock::now();
        auto result =
            updater::download_and_install(config, update, {.executable = executable, .on_event = {}});
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result) {
            std::cerr << "install failed: " << result.error() << "\n";
            return 1;
        }
        // Throughput is the package's MiB over wall seconds, e.g. 512 MiB in 2 s gives 256 MiB/s;
        // the peak KiB over 1024 gives MiB.
        std::printf("%-9s  %.2f s  %.0f MiB/s  peak RSS %.1f MiB\n", legacy ? "legacy" : "prehashed", seconds,
                    static_cast<double>(mib) / seconds, static_cast<double>(peak_rss_kib()) / 1024.0);
    }

    server.stop();
    listener.join();
    // Only a folder made here is removed; a work folder given on the command line keeps the
    // package, signature and keys.
    if (own_work)
        fs::remove_all(work);
    return 0;
}
