// Measures get_directory_size on a tree of 100,000 files beside `du -sb` on the same tree,
// and prints both times and their ratio as a table row: | work | launcher | anchor | ratio | goal |
// Usage: directory_size_bench [files]
#include "framework/runtime.hpp"
#include "launcher/local_files.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Declared so that `posix_spawnp` can hand `du` this process's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A name such as "f12" (built by appending: g++ 12 warns wrongly about "f" + text).
std::string numbered(char prefix, int number) {
    std::string name(1, prefix);
    name += std::to_string(number);
    return name;
}

// Spreads `files` files over folders of 1000, so file i goes to d<i/10000>/e<i/1000>: file 12345
// lands in d1/e12/f12345. Each file holds i % 97 bytes of 'x', so sizes run from 0 to 96 bytes.
void make_tree(const fs::path& root, int files) {
    constexpr int per_folder = 1000;
    for (int i = 0; i < files; ++i) {
        fs::path folder = root / numbered('d', i / per_folder / 10) / numbered('e', i / per_folder);
        // A folder is made only at the first file of its thousand; i counts up from 0, so each
        // folder exists before any of its files is opened.
        if (i % per_folder == 0)
            fs::create_directories(folder);
        std::string name = (folder / numbered('f', i)).string();
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::string content(static_cast<std::size_t>(i % 97), 'x');
        if (fd < 0 || ::write(fd, content.data(), content.size()) < 0) {
            std::perror("write");
            std::exit(1);
        }
        ::close(fd);
    }
}

double run_du(const fs::path& root) {
    std::string target = root.string();
    char du[] = "du";
    char sb[] = "-sb";
    char* argv[] = {du, sb, target.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends `du`'s printed total to /dev/null, so only this program's lines reach standard output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The clock starts before the spawn, so `du`'s figure includes starting its process and
    // waiting for it to end.
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "du", &actions, nullptr, argv, environ) != 0) {
        std::perror("du");
        std::exit(1);
    }
    ::waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times one call on the shared runtime; the result goes into `size` for the summary line, and an
// error message ends the program with status 1.
double run_ours(const fs::path& root, std::uint64_t& size, framework::Runtime& runtime) {
    auto start = Clock::now();
    auto measured = launcher::get_directory_size(root.string(), runtime);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!measured) {
        std::fprintf(stderr, "%s\n", measured.error().c_str());
        std::exit(1);
    }
    size = *measured;
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    int files = argc > 1 ? std::atoi(argv[1]) : 100'000;
    std::string pattern = (fs::temp_directory_path() / "orvik-size-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    fs::path root = pattern;
    make_tree(root, files);

    constexpr int rounds = 5;
    // Starts far above any real time, so the first round's `std::min` always replaces it.
    double best_ours = 1e300, best_du = 1e300;
    std::uint64_t size = 0;
    framework::Runtime runtime;
    run_du(root); // warm the caches for both
    for (int i = 0; i < rounds; ++i) {
        best_ours = std::min(best_ours, run_ours(root, size, runtime));
        best_du = std::min(best_du, run_du(root));
    }
    std::printf("files: %d, size: %llu bytes\n", files, static_cast<unsigned long long>(size));
    std::printf(
        "| get_directory_size, %d files (best of %d) | %.1f ms | du -sb: %.1f ms | %.2f× | ≤ 1.0× |\n", files,
        rounds, best_ours, best_du, best_ours / best_du);
    fs::remove_all(root);
    return 0;
}
