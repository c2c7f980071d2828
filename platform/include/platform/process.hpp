#pragma once

// Starting the user's programs (Windows ones through Wine) and finding running ones.

#include "platform/os_error.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using ProcessId = std::uint32_t;

// The cause that start_process gives for a Windows program when no Wine is on the PATH.
inline constexpr std::string_view wine_needed =
    "Wine is needed to start Windows programs, and no wine program was found on the PATH";

// Why start_process started nothing.
struct StartFailure {
    enum class Kind {
        System,     // a call failed or was refused: `cause` says which and why
        WineNeeded, // a Windows program, and no Wine on the PATH (`wine_needed`)
        NotStarted, // the intermediate process ended without a word
    } kind = Kind::System;
    SystemError cause{};

    // The cause's text, `wine_needed`, or "the process could not be started".
    [[nodiscard]] std::string text() const;
};

// The permission bits that this process's file-creation mask (umask) takes from new files, read
// without changing it (a change would race with other threads creating files); 022 when the
// system does not tell it.
[[nodiscard]] std::uint32_t file_creation_mask();

// True when the file at `path` is a Windows program, a PE image: the DOS header's "MZ", and
// at the offset that it names the signature "PE\0\0", a file header and an optional header
// of the PE32 or PE32+ kind. Anything else, and a file that cannot be read (or is no regular
// file), is not. Reads a few bytes at most; never blocks on a FIFO or device.
[[nodiscard]] bool is_windows_program(const std::string& path);

// Starts `program` as a new process of the user: no arguments beyond the program's own
// path as argv[0], `working_directory` as its current folder (handed to the system
// unchanged, so an empty one is refused), the caller's environment and standard streams,
// and no other open descriptor. The program is run as given, without a PATH search.
//
// A Windows program (is_windows_program) is started the same way through Wine: the `wine`
// program found in the absolute folders of the caller's PATH runs with the program's
// absolute path as its one argument, so no execute bit is needed. Wine's loader keeps the
// process it was started in and takes the program's name (argv[0] the program's path,
// comm its file name), so the id answered is the Windows program's own. Without Wine the
// cause is `wine_needed`. The Wine prefix is the user's (WINEPREFIX, else Wine's default);
// a first start that creates it takes seconds, in the started process itself.
//
// The child is never waited for and outlives the caller. So that a child which has exited
// is not kept as a zombie of ours (and so not mistaken for a running process), it is
// started through a short-lived intermediate process: that one is reaped at once and the
// child is adopted by init, which reaps it when it ends.
//
// Answers the child's process id once its program has been loaded, or why not: the system's
// error for a failed chdir or exec (a missing file, a folder, no permission, not a program, a
// missing working directory), or the refusal of a path that holds a NUL character.
[[nodiscard]] std::expected<ProcessId, StartFailure> start_process(const std::string& program,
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
