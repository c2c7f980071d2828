#include "platform/process.hpp"

#include "platform/ascii.hpp"
#include "system_calls.hpp"
#include "system_path.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <optional>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// What the intermediate process and the child tell the caller through the start pipe.
struct StartMessage {
    enum Kind : int { Started, ForkFailed, ChdirFailed, ExecFailed } kind;
    int value; // the child's pid, or the errno of the failed step
};

// The failed step of a message that is no Started one.
SystemError failure_of(StartMessage message) {
    constexpr std::array<std::string_view, 4> calls{"", "fork", "chdir", "execv"};
    return {calls.at(static_cast<std::size_t>(message.kind)), message.value};
}

// Writes one message; a pipe write this small is atomic, so the two writers never mix.
void send(int pipe, StartMessage message) {
    while (::write(pipe, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

// The started child, after fork: only async-signal-safe calls from here on, so the system is
// called directly rather than through the wrappers of system_calls.hpp.
[[noreturn]] void become_program(int pipe, const char* program, char* const argv[],
                                 const char* working_directory) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &default_action, nullptr);
    // Only the standard streams reach the program; everything else closes at exec.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (::chdir(working_directory) != 0) {
        send(pipe, {StartMessage::ChdirFailed, errno});
        ::_exit(127);
    }
    ::execv(program, argv);
    send(pipe, {StartMessage::ExecFailed, errno});
    ::_exit(127);
}

// The intermediate process: starts the child, reports its pid and ends, so that the
// child is adopted by init and reaped there.
[[noreturn]] void start_child(int pipe, const char* program, char* const argv[],
                              const char* working_directory) {
    pid_t child = ::fork();
    if (child == 0)
        become_program(pipe, program, argv, working_directory);
    if (child < 0)
        send(pipe, {StartMessage::ForkFailed, errno});
    else
        send(pipe, {StartMessage::Started, static_cast<int>(child)});
    ::_exit(0);
}

// Reads exactly `out.size()` bytes at `offset`; false for a short read or an error.
bool read_exactly(int fd, std::uint64_t offset, std::span<unsigned char> out) {
    std::span<std::byte> rest = std::as_writable_bytes(out);
    while (!rest.empty()) {
        auto got = posix::pread(fd, rest, static_cast<off_t>(offset + (out.size() - rest.size())));
        if (!got || *got == 0)
            return false;
        rest = rest.subspan(*got);
    }
    return true;
}

std::uint32_t little_endian(std::span<const unsigned char> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    return value;
}

bool holds_pe_image(int fd) {
    auto info = posix::fstat(fd);
    if (!info || !S_ISREG(info->st_mode))
        return false;
    // The DOS header: "MZ", and at 0x3C the offset of the PE header.
    std::array<unsigned char, 64> dos{};
    if (!read_exactly(fd, 0, dos) || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    std::uint32_t pe_offset = little_endian(std::span(dos).subspan(0x3C, 4));
    // "PE\0\0", the 20-byte file header (the optional header's size at its offset 16) and the
    // optional header's first field, its kind.
    std::array<unsigned char, 26> pe{};
    if (!read_exactly(fd, pe_offset, pe))
        return false;
    constexpr std::array<unsigned char, 4> signature{'P', 'E', 0, 0};
    if (!std::equal(signature.begin(), signature.end(), pe.begin()))
        return false;
    std::uint32_t optional_header_size = little_endian(std::span(pe).subspan(20, 2));
    std::uint32_t kind = little_endian(std::span(pe).subspan(24, 2));
    constexpr std::uint32_t pe32 = 0x10B, pe32_plus = 0x20B;
    return optional_header_size >= 2 && (kind == pe32 || kind == pe32_plus);
}

// The first folder of PATH holding an executable file `name`. Relative entries (an empty one
// means the current folder) are skipped: they would find a program by where we happen to be.
std::optional<std::string> find_on_path(std::string_view name) {
    std::string folders;
    if (const char* path = std::getenv("PATH")) {
        folders = path;
    } else {
        std::array<char, 256> system_default{};
        std::size_t length = ::confstr(_CS_PATH, system_default.data(), system_default.size());
        folders = length > 0 && length <= system_default.size() ? system_default.data() : "/usr/bin:/bin";
    }
    for (std::string_view rest = folders; !rest.empty();) {
        std::size_t end = rest.find(':');
        std::string_view folder = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!folder.starts_with('/'))
            continue;
        std::string candidate = std::string(folder) + "/" + std::string(name);
        auto info = posix::stat(candidate);
        if (info && S_ISREG(info->st_mode) && posix::access(candidate, X_OK))
            return candidate;
    }
    return std::nullopt;
}

SystemResult<std::string> absolute_path(const std::string& path) {
    if (path.starts_with('/'))
        return path;
    auto folder = posix::getcwd();
    if (!folder)
        return std::unexpected(folder.error());
    return *folder + "/" + path;
}

std::optional<std::string> read_small_file(const std::string& path) {
    auto file = posix::open(path, O_RDONLY | O_CLOEXEC);
    if (!file)
        return std::nullopt;
    std::string content;
    std::array<std::byte, 4096> buffer{};
    for (;;) {
        auto got = posix::read(file->get(), buffer);
        if (!got)
            return std::nullopt;
        if (*got == 0)
            return content;
        content.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
}

std::optional<std::string> read_link(const std::string& path) {
    auto target = posix::readlink(path);
    if (!target)
        return std::nullopt;
    return std::move(*target);
}

// The text after the last '/' or '\'.
std::string_view last_component(std::string_view path) {
    std::size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The kernel keeps at most this many bytes of the executed file's name.
constexpr std::size_t comm_length = 15;

bool agrees_with_comm(std::string_view candidate, std::string_view comm) {
    if (candidate.empty() || candidate.size() < comm.size())
        return false;
    if (candidate.size() > comm.size() && comm.size() < comm_length)
        return false;
    return candidate.substr(0, comm.size()) == comm;
}

// True for a zombie: the state letter follows the name, which is in parentheses and may
// itself hold ')'.
bool has_ended(const std::string& proc_dir) {
    std::optional<std::string> stat = read_small_file(proc_dir + "/stat");
    if (!stat)
        return true;
    std::size_t name_end = stat->rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat->size())
        return true;
    char state = (*stat)[name_end + 2];
    return state == 'Z' || state == 'X' || state == 'x';
}

// The name of the file that the process executed, as its header describes.
std::optional<std::string> executable_name(const std::string& proc_dir) {
    std::optional<std::string> comm = read_small_file(proc_dir + "/comm");
    if (!comm)
        return std::nullopt; // ended meanwhile
    if (!comm->empty() && comm->back() == '\n')
        comm->pop_back();

    std::string cmdline = read_small_file(proc_dir + "/cmdline").value_or("");
    // An ended process not yet waited for keeps its entry but no command line; it is no
    // longer running, so it is left out like a process that is gone.
    if (cmdline.empty() && has_ended(proc_dir))
        return std::nullopt;
    std::array<std::string_view, 3> arguments{};
    std::string_view rest = cmdline;
    for (std::string_view& argument : arguments) {
        if (rest.empty())
            break;
        std::size_t end = rest.find('\0');
        argument = last_component(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    for (std::string_view argument : arguments) {
        if (agrees_with_comm(argument, *comm))
            return std::string(argument);
    }

    std::string exe_name;
    if (std::optional<std::string> target = read_link(proc_dir + "/exe")) {
        constexpr std::string_view deleted = " (deleted)";
        if (target->ends_with(deleted))
            target->resize(target->size() - deleted.size());
        exe_name = std::string(last_component(*target));
    }
    if (agrees_with_comm(exe_name, *comm))
        return exe_name;
    if (!arguments[0].empty())
        return std::string(arguments[0]);
    if (!exe_name.empty())
        return exe_name;
    return comm;
}

std::optional<ProcessId> parse_pid(const char* name) {
    ProcessId pid = 0;
    if (name[0] == '\0')
        return std::nullopt;
    for (const char* c = name; *c != '\0'; ++c) {
        if (!is_ascii_digit(*c) || pid > (UINT32_MAX - 9) / 10)
            return std::nullopt;
        pid = pid * 10 + static_cast<ProcessId>(*c - '0');
    }
    return pid;
}

// What is executed to start a program, and with which argument vector.
struct Command {
    std::string executable;
    std::vector<std::string> arguments;
};

using Started = std::expected<ProcessId, StartFailure>;

std::unexpected<StartFailure> failed(SystemError cause) {
    return std::unexpected(StartFailure{.cause = cause});
}

// The program itself, or for a Windows program Wine with the program's path.
std::expected<Command, StartFailure> command_for(const std::string& program) {
    // A relative program path names a file below our own folder, not the child's.
    SystemResult<std::string> absolute = absolute_path(program);
    if (!absolute)
        return failed(absolute.error());
    if (!is_windows_program(*absolute))
        return Command{*absolute, {program}};
    std::optional<std::string> wine = find_on_path("wine");
    if (!wine)
        return std::unexpected(StartFailure{.kind = StartFailure::Kind::WineNeeded});
    return Command{*wine, {*wine, *absolute}};
}

// The texts the child hands to the system as they are, after fork: refused here when one
// holds a NUL.
SystemResult<void> check_child_texts(const std::string& program, const std::string& working_directory) {
    if (auto plain = posix::refuse_nul("execv", program); !plain)
        return plain;
    return posix::refuse_nul("chdir", working_directory);
}

} // namespace

std::string StartFailure::text() const {
    switch (kind) {
    case Kind::WineNeeded:
        return std::string(wine_needed);
    case Kind::NotStarted:
        return "the process could not be started";
    case Kind::System:
        break;
    }
    return cause.text();
}

bool is_windows_program(const std::string& path) {
    auto file = posix::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    return file && holds_pe_image(file->get());
}

Started start_process(const std::string& program, const std::string& working_directory) {
    if (auto plain = check_child_texts(program, working_directory); !plain)
        return failed(plain.error());
    std::expected<Command, StartFailure> command = command_for(program);
    if (!command)
        return std::unexpected(command.error());

    auto start_pipe = posix::pipe2(O_CLOEXEC);
    if (!start_pipe)
        return failed(start_pipe.error());
    auto& [read_end, write_end] = *start_pipe;
    std::vector<char*> argv;
    for (std::string& argument : command->arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    auto intermediate = posix::fork();
    if (intermediate && *intermediate == 0)
        start_child(write_end.get(), command->executable.c_str(), argv.data(), working_directory.c_str());
    write_end.reset();
    if (!intermediate)
        return failed(intermediate.error());
    (void)posix::waitpid(*intermediate, 0);

    // The pipe reaches its end when the child's exec closed the child's copy.
    std::optional<ProcessId> started;
    std::optional<SystemError> failure;
    StartMessage message{};
    while (posix::read(read_end.get(), std::as_writable_bytes(std::span(&message, 1))) == sizeof message) {
        if (message.kind == StartMessage::Started)
            started = static_cast<ProcessId>(message.value);
        else if (!failure)
            failure = failure_of(message);
    }
    if (failure)
        return failed(*failure);
    if (!started)
        return std::unexpected(StartFailure{.kind = StartFailure::Kind::NotStarted});
    return *started;
}

namespace {

// The value of the line "`field`:\t..." of a /proc/<pid>/status text.
std::string_view status_field(std::string_view status, std::string_view field) {
    for (std::size_t at = 0; at < status.size();) {
        std::size_t end = status.find('\n', at);
        std::string_view line =
            status.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
            std::string_view value = line.substr(field.size() + 1);
            std::size_t start = value.find_first_not_of(" \t");
            return start == std::string_view::npos ? std::string_view{} : value.substr(start);
        }
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return {};
}

// The liveness test through /proc, where the system offers no process descriptors.
bool is_process_alive_by_status(ProcessId pid) {
    if (!posix::kill(static_cast<pid_t>(pid), 0))
        return false;
    std::optional<std::string> status = read_small_file("/proc/" + std::to_string(pid) + "/status");
    if (!status)
        return false;
    // A thread's id reaches its process through kill and /proc too; it is no process.
    if (status_field(*status, "Tgid") != std::to_string(pid))
        return false;
    std::string_view state = status_field(*status, "State");
    return !state.empty() && state[0] != 'Z' && state[0] != 'X' && state[0] != 'x';
}

} // namespace

// A process descriptor answers in three calls, without a text to make and read: it cannot be
// had for an id that names no process or only a thread (ESRCH, EINVAL), and it reads as ended
// once the process has ended, also while it waits as a zombie for its parent.
bool is_process_alive(ProcessId pid) {
    if (pid == 0 || pid > static_cast<ProcessId>(INT_MAX))
        return false; // 0 and "negative" ids would address process groups
    auto process = posix::pidfd_open(static_cast<pid_t>(pid));
    if (!process) {
        const int code = process.error().code;
        return code != ESRCH && code != EINVAL && is_process_alive_by_status(pid);
    }
    auto ended = posix::process_has_ended(process->get());
    return ended && !*ended;
}

std::vector<ProcessEntry> process_snapshot() {
    std::vector<ProcessEntry> processes;
    auto folder = posix::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!folder)
        return processes;
    auto proc = posix::DirStream::open(std::move(*folder));
    if (!proc)
        return processes;
    for (auto record = proc->next(); record && *record; record = proc->next()) {
        std::optional<ProcessId> pid = parse_pid((*record)->name);
        if (!pid)
            continue;
        if (std::optional<std::string> name = executable_name(std::string("/proc/") + (*record)->name))
            processes.push_back({*pid, std::move(*name)});
    }
    return processes;
}

std::uint32_t file_creation_mask() {
    constexpr std::uint32_t usual = 022;
    std::optional<std::string> status = read_small_file("/proc/self/status");
    std::string_view digits = status ? status_field(*status, "Umask") : std::string_view{};
    if (digits.empty() || digits.size() > 4)
        return usual;
    std::uint32_t mask = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '7')
            return usual;
        mask = mask * 8 + static_cast<std::uint32_t>(digit - '0');
    }
    return mask & 0777;
}

} // namespace platform
