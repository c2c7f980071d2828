// What the start-up benches share: a program started as the leader of a process group of its
// own and ended with every process it started, an X error handler for windows that come and go
// between two polls, and the median of a set of figures.
#pragma once

#include <X11/Xlib.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline int ignore_x_errors(Display*, XErrorEvent*) {
    return 0; // a window may go or change between two polls
}

// Makes this process the reaper of the processes its programs leave behind (a web view's helper
// processes outlive their parent by a moment), so that `stop` can wait for them too.
inline void adopt_orphans() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Starts `program` without arguments as the leader of a new process group.
inline std::optional<pid_t> start(const char* program) {
    char* args[] = {const_cast<char*>(program), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    int failed = posix_spawn(&pid, program, nullptr, &attributes, args, environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return std::nullopt;
    return pid;
}

// Ends the process group that `start` made and waits until none of its processes is left, so
// that nothing of one start still runs while the next is measured: SIGTERM first, SIGKILL for
// what is left after 10 s. Needs `adopt_orphans` for the helpers whose parent ended first.
inline void stop(pid_t group) {
    kill(-group, SIGTERM);
    auto until = Clock::now() + std::chrono::seconds(10);
    bool killed = false;
    for (;;) {
        int status = 0;
        pid_t ended = waitpid(-group, &status, WNOHANG);
        if (ended > 0)
            continue;
        if (ended < 0 && errno == ECHILD)
            return;
        if (!killed && Clock::now() > until) {
            kill(-group, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The median of `values`; 0 for none.
inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace bench
