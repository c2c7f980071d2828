// Extracts a deflate archive of mixed file sizes (made here with Info-ZIP's zip) with
// extract_zip_archive, with 7-Zip (`7zz x`, or `7z x` where only p7zip is installed) and with
// Info-ZIP's `unzip -q -o`, and prints the wall times (best of 3), the ratios and peak memory.
//
// Usage: zip_extract_bench [total MiB = 700] [files = 640] [work folder = a new temporary folder]

#include "extractor/zip_extractor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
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
                for (int i = 0; i < 2; ++i) {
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

// `count` files whose sizes spread evenly on a logarithmic scale from 1 KiB to 16 MiB
// (many small ones, a few large), scaled to `total` bytes, in 23 folders.
void make_tree(const fs::path& root, std::uint64_t total, int count) {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> exponent(10.0, 24.0);
    std::vector<double> weights(static_cast<std::size_t>(count));
    double sum = 0;
    for (double& weight : weights)
        sum += weight = std::exp2(exponent(random));
    for (int index = 0; index < count; ++index) {
        auto size = static_cast<std::uint64_t>(weights[static_cast<std::size_t>(index)] / sum *
                                               static_cast<double>(total));
        fs::path folder = root / "d";
        folder += std::to_string(index % 23);
        fs::create_directories(folder);
        fs::path file = folder / "f";
        file += std::to_string(index) + ".dat";
        write_mixed_file(file, size, random);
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

bool has_program(const std::string& name) {
    return run("command -v " + name + " >/dev/null 2>&1") == 0;
}

// The best wall time of `rounds` runs of `extract` into a fresh `out`; negative on failure.
template <class Extract>
double best_time(const fs::path& out, int rounds, Extract extract) {
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(out);
        run("sync");
        auto start = std::chrono::steady_clock::now();
        if (!extract())
            return -1;
        best = std::min(best, seconds_since(start));
    }
    fs::remove_all(out);
    return best;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t total_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 700;
    int files = argc > 2 ? std::atoi(argv[2]) : 640;
    fs::path work = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "orvik-zip-bench";
    fs::remove_all(work);
    fs::create_directories(work / "tree");

    std::cout << "making " << files << " files of " << total_mib << " MiB and zipping them (zip -q -r)...\n"
              << std::flush;
    make_tree(work / "tree", total_mib << 20, files);
    fs::path archive = work / "bench.zip";
    if (run("cd '" + (work / "tree").string() + "' && zip -q -r '" + archive.string() + "' .") != 0) {
        std::cerr << "zip failed\n";
        return 1;
    }
    fs::remove_all(work / "tree");
    std::cout << "archive: " << fs::file_size(archive) / (1 << 20) << " MiB\n";
    run("cat '" + archive.string() + "' >/dev/null"); // warm the page cache

    long rss_before = peak_kib(RUSAGE_SELF);
    const int rounds = 3;
    std::string error;
    framework::Runtime runtime;
    double ours = best_time(work / "ours", rounds, [&] {
        auto result =
            orvik::extractor::extract_zip_archive(runtime, archive.string(), (work / "ours").string());
        if (!result)
            error = result.error();
        return result.has_value();
    });
    if (ours < 0) {
        std::cerr << "extract_zip_archive failed: " << error << "\n";
        return 1;
    }
    long rss_after = peak_kib(RUSAGE_SELF);
    std::printf("extract_zip_archive: %.2f s (best of %d), peak memory %ld KiB (%ld KiB before)\n", ours,
                rounds, rss_after, rss_before);

    std::string seven = has_program("7zz") ? "7zz" : has_program("7z") ? "7z" : "";
    if (!seven.empty()) {
        double theirs = best_time(work / "7z", rounds, [&] {
            return run(seven + " x -y -bd '-o" + (work / "7z").string() + "' '" + archive.string() +
                       "' >/dev/null") == 0;
        });
        std::printf("%-20s %.2f s, ratio %.2f (goal <= 0.8)\n", (seven + " x:").c_str(), theirs,
                    ours / theirs);
    }
    double unzip = best_time(work / "unzip", rounds, [&] {
        return run("unzip -q -o '" + archive.string() + "' -d '" + (work / "unzip").string() + "'") == 0;
    });
    std::printf("unzip -q -o:         %.2f s, ratio %.2f\n", unzip, ours / unzip);
    fs::remove_all(work);
    return 0;
}
