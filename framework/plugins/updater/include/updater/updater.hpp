#pragma once

// The launcher's self-updater: asks the update endpoint for a newer version, downloads the
// offered package, verifies its minisign signature and replaces the running executable.

#include "framework/json.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// The updater's settings: the configuration's "updater" section.
struct UpdaterConfig {
    std::vector<std::string> endpoints; // URL templates, asked in order until one answers
    std::string pubkey;                 // standard base64 of a minisign public-key file
};

// Reads {"endpoints": [text, ...], "pubkey": text}.
[[nodiscard]] std::expected<UpdaterConfig, std::string> parse_updater_config(const framework::Json& section);

// An offered update, as the endpoint described it.
struct Update {
    std::string current_version; // the running version the check was made for
    std::string version;
    std::string notes;        // empty when the answer has none
    std::string pub_date;     // empty when the answer has none
    std::string url;          // the package
    std::string signature;    // standard base64 of the package's minisign signature file
    framework::Json raw_json; // the endpoint's whole answer
};

struct CheckOptions {
    // The executable beside which stale update files are removed; empty means the running one.
    std::filesystem::path executable;
};

// First removes what an interrupted install left beside the executable (its staged files that
// no install holds). Then asks the endpoints in turn: 204 means no update; 200 carries
// {"version", "notes", "pub_date", "url", "signature"} (at most 1 MiB, read as updater/offer.hpp
// says), an update only when `version` is newer than `current_version`. When no endpoint
// answers, the error is the last endpoint's.
[[nodiscard]] std::expected<std::optional<Update>, std::string>
check(const UpdaterConfig& config, std::string_view current_version, const CheckOptions& options = {});

// What the download reports as it goes: Started once (with the length when the server sends
// one), Progress for every chunk written, Finished when the whole package is on disk.
struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<std::uint64_t> content_length; // Started
    std::size_t chunk_length = 0;                // Progress
};

// The page's form: {"event":"Started","data":{"contentLength":n|null}},
// {"event":"Progress","data":{"chunkLength":n}}, {"event":"Finished"}.
[[nodiscard]] framework::Json download_event_json(const DownloadEvent& event);

struct InstallOptions {
    // The executable to replace; empty means the running one (current_executable()).
    std::filesystem::path executable;
    std::function<void(const DownloadEvent&)> on_event;
};

// Streams the package (at most 1 GiB: a larger Content-Length is refused before anything is
// written) into a file beside the executable, verifies its signature against
// the configured key, then makes it executable with the old file's mode bits, flushes it and
// renames it over the executable. Any failure leaves the executable untouched and removes
// the partial file. The running process keeps its old image; restart it to run the new one.
[[nodiscard]] std::expected<void, std::string>
download_and_install(const UpdaterConfig& config, const Update& update, const InstallOptions& options = {});

// The running executable's path, also after it was replaced on disk (which the process plugin's
// restart needs: the kernel then marks its own link " (deleted)").
[[nodiscard]] std::expected<std::filesystem::path, std::string> current_executable();

// The same for any process's executable link, such as /proc/<pid>/exe.
[[nodiscard]] std::expected<std::filesystem::path, std::string>
executable_from_link(const std::filesystem::path& link);

} // namespace updater
