// orvik-dev-api: the local API server as a program, for the demo and for tests that run it
// as a separate process. It prints its base URL on the first line and serves until SIGINT
// or SIGTERM.
#include "dev_api/minisign.hpp"
#include "dev_api/server.hpp"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// Printed by --help and after an unknown option.
constexpr const char* usage = R"(usage: orvik-dev-api [options]
  --port N                 port on 127.0.0.1 (default: an ephemeral port)
  --data DIR               folder with catalogue.json and covers/ (default: the sample catalogue)
  --empty                  start with an empty catalogue
  --sample-program FILE    the program that the sample catalogue ships inside an archive
  --token-lifetime SECONDS access-token lifetime (default: 900)
  --demo-username NAME     the demo account (default: demo)
  --demo-email EMAIL       (default: demo@orvik.test)
  --demo-password TEXT     (default: orvik-demo)
  --allow-origin ORIGIN    an origin allowed to read answers (repeatable; default: orvik://localhost)
  --test-hooks             serve the /__test/ endpoints (fault injection, request log, codes)
  --launcher-update VERSION  offer a launcher update to this version, with:
  --update-package FILE      its package,
  --minisign-key FILE        the secret key that signs it (made with minisign -G -W),
  --update-notes TEXT        and its release notes
)";

// Server options start from the sample set, which parse overrides flag by flag. The four update
// texts stay empty unless given, and main offers an update only when update_version is set.
struct Settings {
    dev_api::Options options = dev_api::sample_options();
    std::string update_version;
    std::string update_package;
    std::string update_notes;
    std::string minisign_key;
};

// Accepts only a whole unsigned decimal: "8080" gives 8080, while "80x", "-1", "" and values too
// large for unsigned long give nullopt.
std::optional<unsigned long> number(const std::string& text) {
    unsigned long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Flags without a value are matched first. Every other flag takes the next argument before its
// name is checked, which advances i past that value.
std::optional<Settings> parse(int argc, char** argv) {
    Settings settings;
    // Hooks are off unless --test-hooks is given, whatever the sample options hold.
    settings.options.test_hooks = false;
    bool origins_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                std::cerr << "orvik-dev-api: " << flag << " needs a value\n";
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        auto& options = settings.options;
        std::optional<std::string> given;
        if (flag == "--empty") {
            options.data_dir.clear();
        } else if (flag == "--test-hooks") {
            options.test_hooks = true;
        } else if (flag == "--help" || flag == "-h") {
            std::cout << usage;
            std::exit(0);
        } else if (!(given = value())) {
            return std::nullopt;
        } else if (flag == "--port") {
            auto port = number(*given);
            // 0 is accepted; only values above 65535 are refused.
            if (!port || *port > 65535) {
                std::cerr << "orvik-dev-api: --port needs a port number\n";
                return std::nullopt;
            }
            options.port = static_cast<int>(*port);
        } else if (flag == "--data") {
            options.data_dir = *given;
        } else if (flag == "--sample-program") {
            options.sample_program = *given;
        } else if (flag == "--token-lifetime") {
            auto seconds = number(*given);
            // A lifetime of zero is refused.
            if (!seconds || *seconds == 0) {
                std::cerr << "orvik-dev-api: --token-lifetime needs a number of seconds\n";
                return std::nullopt;
            }
            options.access_token_lifetime = std::chrono::seconds(*seconds);
        } else if (flag == "--demo-username") {
            options.demo_username = *given;
        } else if (flag == "--demo-email") {
            options.demo_email = *given;
        } else if (flag == "--demo-password") {
            options.demo_password = *given;
        } else if (flag == "--allow-origin") {
            // The first --allow-origin drops the default origins, and each later one is added to
            // the list.
            if (!origins_given) {
                options.allowed_origins.clear();
                origins_given = true;
            }
            options.allowed_origins.push_back(*given);
        } else if (flag == "--launcher-update") {
            settings.update_version = *given;
        } else if (flag == "--update-package") {
            settings.update_package = *given;
        } else if (flag == "--update-notes") {
            settings.update_notes = *given;
        } else if (flag == "--minisign-key") {
            settings.minisign_key = *given;
        } else {
            std::cerr << "orvik-dev-api: unknown option " << flag << "\n" << usage;
            return std::nullopt;
        }
    }
    return settings;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Reads the package and signs it with the minisign secret key. It then hands the version, notes, a
// fixed release time, the package and the signature to the server. Any failure is reported on
// stderr and returns false.
bool offer_update(dev_api::Server& server, const Settings& settings) {
    if (settings.update_package.empty() || settings.minisign_key.empty()) {
        std::cerr << "orvik-dev-api: --launcher-update needs --update-package and --minisign-key\n";
        return false;
    }
    auto package = read_file(settings.update_package);
    if (!package) {
        std::cerr << "orvik-dev-api: cannot read " << settings.update_package << "\n";
        return false;
    }
    // The trusted comment names the version, which the updater holds against the offer.
    auto signature =
        dev_api::minisign_sign(settings.minisign_key, *package, "orvik " + settings.update_version);
    if (!signature) {
        std::cerr << "orvik-dev-api: " << signature.error() << "\n";
        return false;
    }
    server.offer_launcher_update({settings.update_version, settings.update_notes, "2026-01-01T00:00:00Z",
                                  std::move(*package), std::move(*signature)});
    return true;
}

} // namespace

// Exits with 2 for bad arguments and 1 when the server cannot start or the update cannot be
// offered. Otherwise it returns 0 once SIGINT or SIGTERM arrives.
int main(int argc, char** argv) {
    auto settings = parse(argc, argv);
    if (!settings) {
        return 2;
    }
    // The signals are taken by sigwait below, so every thread must leave them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before Server::start, because threads created afterwards inherit this mask.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    settings->options.out = &std::cout;
    auto server = dev_api::Server::start(settings->options);
    if (!server) {
        std::cerr << "orvik-dev-api: " << server.error() << "\n";
        return 1;
    }
    // The update is in place before the URL is printed, so a process reading the first line never
    // sees the server without it.
    if (!settings->update_version.empty() && !offer_update(**server, *settings)) {
        return 1;
    }
    // std::endl flushes, so a parent reading through a pipe gets the URL at once.
    std::cout << (*server)->base_url() << std::endl;

    int received = 0;
    // Waits until one of the two blocked signals is delivered; the server is destroyed on return.
    sigwait(&stop_signals, &received);
    return 0;
}
