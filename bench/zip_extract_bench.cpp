// Extracts a deflate archive of mixed file sizes with extract_zip_archive and with
// Info-ZIP's `unzip -q -o`, and prints both wall times, their ratio and peak memory.
//
// Usage: zip_extract_bench [total MiB = 1024] [work folder = a new temporary folder]

#include "extractor/zip_extractor.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Text-like and random pieces in turn: compresses to roughly half.
void write_mixed_file(const fs::path& path, std::uint64_t size, std::mt19937_64& random) {
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    while (size > 0) {
        chunk.clear();
        while (chunk.size() < 64 * 1024) {
            if (random() % 2 == 0) {
                chunk += "record " + std::to_string(random() % 100000) + " value " +
                         std::to_string(random() % 97) + " status ok\n";
            } else {
                for (int i = 0; i < 8; ++i) {
                    std::uint64_t word = random();
                    chunk.append(reinterpret_cast<const char*>(&word), sizeof word);
                }
            }
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, chunk.size()));
        out.write(chunk.data(), static_cast<std::streamsize>(take));
        size -= take;
    }
}

// Many small files, some medium ones and a few large ones, up to `total` bytes.
void make_tree(const fs::path& root, std::uint64_t total) {
    std::mt19937_64 random(42);
    const std::uint64_t sizes[] = {2 * 1024, 40 * 1024, 700 * 1024, 8 << 20, 96 << 20};
    std::uint64_t written = 0;
    for (int index = 0; written < total; ++index) {
        std::uint64_t size = std::min(sizes[random() % 5] / (1 + random() % 4) + 1, total - written);
        fs::path folder = root / "d";
        folder += std::to_string(index % 23);
        fs::create_directories(folder);
        fs::path file = folder / "f";
        file += std::to_string(index) + ".dat";
        write_mixed_file(file, size, random);
        written += size;
    }
}

int run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_kib(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t total_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "orvik-zip-bench";
    fs::remove_all(work);
    fs::create_directories(work / "tree");

    std::cout << "making " << total_mib << " MiB of files and zipping them (zip -q -r)...\n" << std::flush;
    make_tree(work / "tree", total_mib << 20);
    fs::path archive = work / "bench.zip";
    if (run("cd '" + (work / "tree").string() + "' && zip -q -r '" + archive.string() + "' .") != 0) {
        std::cerr << "zip failed\n";
        return 1;
    }
    std::cout << "archive: " << fs::file_size(archive) / (1 << 20) << " MiB\n";

    long rss_before = peak_kib(RUSAGE_SELF);
    double ours = 1e9;
    double theirs = 1e9;
    for (int round = 0; round < 2; ++round) {
        fs::remove_all(work / "ours");
        auto start = std::chrono::steady_clock::now();
        auto result = orvik::extractor::extract_zip_archive(archive.string(), (work / "ours").string());
        ours = std::min(ours, seconds_since(start));
        if (!result) {
            std::cerr << "extract_zip_archive failed: " << result.error() << "\n";
            return 1;
        }
        fs::remove_all(work / "unzip");
        start = std::chrono::steady_clock::now();
        if (run("unzip -q -o '" + archive.string() + "' -d '" + (work / "unzip").string() + "'") != 0) {
            std::cerr << "unzip failed\n";
            return 1;
        }
        theirs = std::min(theirs, seconds_since(start));
    }
    std::printf("extract_zip_archive: %.2f s (best of 2)\n", ours);
    std::printf("unzip -q -o:         %.2f s (best of 2)\n", theirs);
    std::printf("ratio:               %.2f (target <= 1.0)\n", ours / theirs);
    std::printf("peak memory:         %ld KiB (%ld KiB before extracting), unzip %ld KiB\n",
                peak_kib(RUSAGE_SELF), rss_before, peak_kib(RUSAGE_CHILDREN));
    fs::remove_all(work);
    return 0;
}
