#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace platform {

using ProcessId = std::uint32_t;

// Starts `program` as a new process of the user: no arguments beyond the program's own
// path as argv[0], `working_directory` as its current folder (handed to the system
// unchanged, so an empty one is refused), the caller's environment and standard streams,
// and no other open descriptor. The program is run as given, without a PATH search.
//
// The child is never waited for and outlives the caller. So that a child which has exited
// is not kept as a zombie of ours (and so not mistaken for a running process), it is
// started through a short-lived intermediate process: that one is reaped at once and the
// child is adopted by init, which reaps it when it ends.
//
// Answers the child's process id once its program has been loaded, or the cause of the
// refusal: the system's error text for a failed chdir or exec (a missing file, a folder,
// no permission, not a program, a missing working directory), or our own text for a path
// that holds a NUL character.
[[nodiscard]] std::expected<ProcessId, std::string> start_process(const std::string& program,
                                                                  const std::string& working_directory);

// True when `pid` names a live process that we may signal: false for 0, an id that is no
// process (or too large to be one), a zombie, and a process we are refused access to.
[[nodiscard]] bool is_process_alive(ProcessId pid);

// One running process as the process snapshot lists it.
struct ProcessEntry {
    ProcessId pid;
    std::string exe_name; // the executed file's name, without folder
};

// The running processes of the machine, in the system's order (ascending ids). Zombies and
// processes that end while the snapshot is taken are left out; an unreadable /proc gives
// what was read.
//
// The name is meant to be what Windows reports as the process's executable file name: the
// name of the file that was executed. /proc/<pid>/comm is the kernel's record of exactly
// that name, but cut to 15 bytes (and changed when a program renames its main thread), so
// it is completed from the full texts that carry it: the last component (after '/' or '\')
// of argv[0], argv[1] or argv[2] from /proc/<pid>/cmdline, then of the /proc/<pid>/exe
// link's target. The first of these that agrees with comm (equal to it, or starting with
// it when comm has the full 15 bytes) is the name. This finds a program by its own file
// name, a script by its file name rather than its interpreter's (the kernel puts the
// interpreter before the script's path), and a Windows program run by Wine by its .exe
// name (Wine shows its Windows path as argv[0]). When nothing agrees, the process renamed
// itself: the name is argv[0]'s last component, else the exe link's, else comm.
[[nodiscard]] std::vector<ProcessEntry> process_snapshot();

} // namespace platform
