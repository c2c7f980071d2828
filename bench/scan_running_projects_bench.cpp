// Measures one scan_running_projects call with 50 entries while a few hundred processes
// run (sleepers are started to reach them), and prints the time per call.
// Usage: scan_running_projects_bench [processes]
#include "launcher/process_commands.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    std::size_t wanted = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 300;
    std::vector<pid_t> sleepers;
    // Counts the processes already running once, then spawns "sleep 60" children until that count
    // plus the sleepers reaches `wanted`: with 300 wanted and 120 running, 180 sleepers start, and
    // none start if enough already run. A failed spawn ends the loop early, so fewer may run.
    for (std::size_t running = platform::process_snapshot().size(); running + sleepers.size() < wanted;) {
        // posix_spawnp takes non-const char* arguments, so the words are held in writable arrays.
        char sleep[] = "sleep";
        char seconds[] = "60";
        char* args[] = {sleep, seconds, nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "sleep", nullptr, nullptr, args, environ) != 0)
            break;
        sleepers.push_back(pid);
    }

    std::map<std::string, std::string> exe_map;
    for (int i = 0; i < 49; ++i)
        exe_map["project-" + std::to_string(i)] = "Game" + std::to_string(i) + ".exe";
    exe_map["sleepers"] = "SLEEP"; // one entry that matches

    using Clock = std::chrono::steady_clock;
    constexpr int calls = 50;
    // One untimed call first, so that first-call costs stay out of the mean of the 50 timed ones.
    std::size_t found = launcher::scan_running_projects(exe_map).size(); // warm-up
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        found = launcher::scan_running_projects(exe_map).size();
    double per_call = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / calls;

    std::printf("processes: %zu, entries: %zu, keys found: %zu\n", platform::process_snapshot().size(),
                exe_map.size(), found);
    std::printf("scan_running_projects: %.2f ms per call (mean of %d)\n", per_call, calls);

    // Each sleeper is killed and then reaped, so none outlives the bench or stays behind as a
    // zombie.
    for (pid_t pid : sleepers) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return 0;
}
