/*
 * Signs bytes and makes key pairs by running the minisign command-line program as a child process,
 * without a shell. Each call writes its input to a file, has minisign write its output beside it,
 * and reads the result back; minisign's own output goes to a log file, whose text becomes the
 * error when the program fails. MinisignKeys signs in the folder that holds its secret key, while
 * minisign_sign makes a fresh temporary folder for each call and removes it afterwards.
 */
#include "dev_api/minisign.hpp"

#include "encoding.hpp"

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dev_api {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs minisign with these arguments (no shell), its output going to `log`; the error is
// what it printed when it failed.
std::expected<void, std::string> run_minisign(std::vector<std::string> arguments, const fs::path& log) {
    // argv[0] is the program name, so "minisign" goes first. The char pointers point into the
    // strings of `arguments`, which must stay alive until the spawn, and posix_spawnp needs the
    // list to end with nullptr.
    arguments.insert(arguments.begin(), "minisign");
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so minisign never reads anything from the server's own
    // input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // This runs after stdout has been opened on the log, so stderr is duplicated onto that same
    // file and both streams land in one log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    // posix_spawnp looks "minisign" up on PATH; a non-zero result means no child process was
    // started.
    const int spawned = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::unexpected("cannot run minisign (is the minisign package installed?)");
    }
    int status = 0;
    // Retries waitpid whenever a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal or a non-zero exit both count as failure, and the error then carries
    // whatever minisign wrote to the log.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::unexpected("minisign failed: " + read_text(log));
    }
    return {};
}

bool write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::expected<std::string, std::string> sign_in_folder(const fs::path& folder, const fs::path& secret_key,
                                                       const std::string& bytes,
                                                       const std::string& trusted_comment,
                                                       SignatureAlgorithm algorithm) {
    // A random stem of 16 hex digits keeps the files of separate calls in the same folder apart.
    const auto stem = folder / ("package-" + random_hex(8));
    const auto package = fs::path(stem.string() + ".bin");
    const auto signature = fs::path(stem.string() + ".minisig");
    const auto log = fs::path(stem.string() + ".log");
    if (!write_bytes(package, bytes)) {
        return std::unexpected("cannot write " + package.string());
    }
    // Minisign flags: -S signs, -s names the secret key, -m names the file to sign and -x names
    // the signature file to write.
    std::vector<std::string> arguments = {
        "-S", "-s", secret_key.string(), "-m", package.string(), "-x", signature.string()};
    // An empty trusted comment leaves -t out entirely, so minisign falls back to its default
    // comment.
    if (!trusted_comment.empty()) {
        arguments.insert(arguments.end(), {"-t", trusted_comment});
    }
    if (algorithm == SignatureAlgorithm::Legacy) {
        arguments.push_back("-l");
    }
    auto signed_ok = run_minisign(std::move(arguments), log);
    // The signature is read now because the loop below deletes its file.
    std::string text = signed_ok ? read_text(signature) : std::string();
    std::error_code ignored;
    // All three files are removed whether or not signing succeeded, and any errors from removing
    // them are ignored.
    for (const auto& path : {package, signature, log}) {
        fs::remove(path, ignored);
    }
    if (!signed_ok) {
        return std::unexpected(signed_ok.error());
    }
    return text;
}

} // namespace

std::expected<MinisignKeys, std::string> MinisignKeys::generate(const fs::path& folder) {
    const auto public_key = folder / "minisign.pub";
    const auto secret_key = folder / "minisign.key";
    // -G generates a key pair, -f overwrites existing key files, -W leaves the secret key without
    // a password, and -p and -s give the output paths.
    auto made = run_minisign({"-G", "-f", "-W", "-p", public_key.string(), "-s", secret_key.string()},
                             folder / "minisign-generate.log");
    if (!made) {
        return std::unexpected(made.error());
    }
    // Keeps the whole public key file as text; public_key() later picks the key out of it.
    return MinisignKeys(secret_key, read_text(public_key));
}

std::string MinisignKeys::public_key() const {
    std::istringstream lines(m_public_key_file);
    std::string line;
    std::getline(lines, line); // the comment line
    // The second line of a minisign public key file holds the key in base64.
    std::getline(lines, line);
    return line;
}

std::expected<std::string, std::string> MinisignKeys::sign(const std::string& bytes,
                                                           const std::string& trusted_comment,
                                                           SignatureAlgorithm algorithm) const {
    return sign_in_folder(m_secret_key_path.parent_path(), m_secret_key_path, bytes, trusted_comment,
                          algorithm);
}

std::expected<std::string, std::string> minisign_sign(const fs::path& secret_key, const std::string& bytes,
                                                      const std::string& trusted_comment,
                                                      SignatureAlgorithm algorithm) {
    // mkdtemp replaces the XXXXXX in place with a unique name and creates that folder; it returns
    // null when it fails.
    std::string folder_template = (fs::temp_directory_path() / "orvik-minisign-XXXXXX").string();
    if (!mkdtemp(folder_template.data())) {
        return std::unexpected("cannot make a temporary folder");
    }
    const fs::path folder = folder_template;
    auto signature = sign_in_folder(folder, secret_key, bytes, trusted_comment, algorithm);
    std::error_code ignored;
    // Removes the folder together with anything sign_in_folder left in it, on success and on
    // failure alike.
    fs::remove_all(folder, ignored);
    return signature;
}

} // namespace dev_api
