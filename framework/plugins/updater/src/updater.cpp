/*
 * Checks update endpoints for a newer version and installs a signed package over the running
 * executable. check clears stale staged files, parses the running version and asks each configured
 * endpoint in order, returning the first answer that is not an error. download_and_install runs
 * every key, signature and version check first. It then resolves the executable, stages a file
 * beside it and streams the package into it while reporting events. It verifies the staged file's
 * signature and only then renames it over the executable. current_executable finds the running
 * binary through /proc.
 */
#include "updater/updater.hpp"

#include "framework/semver.hpp"
#include "platform/ascii.hpp"
#include "platform/files.hpp"
#include "platform/http_client.hpp"
#include "platform/staged_file.hpp"
#include "updater/endpoint.hpp"
#include "updater/minisign.hpp"
#include "updater/offer.hpp"

#include <chrono>

namespace updater {
namespace {

using framework::Json;
using framework::SemVer;

// The most an update package may hold: the launcher is a few tens of MiB.
constexpr std::uint64_t package_limit = std::uint64_t{1} << 30;

std::expected<std::optional<Update>, std::string> ask_endpoint(const std::string& url, const SemVer& current,
                                                               std::string_view current_text) {
    platform::HttpClient client;
    auto response = client.get(url);
    if (!response)
        return std::unexpected("Failed to reach the update endpoint: " + response.error().text());
    // 204 No Content means there is no update; it is not an error.
    if (response->status() == 204)
        return std::optional<Update>();
    // Any status other than 200 and 204 is an error for this endpoint, so check moves on to the
    // next one.
    if (response->status() != 200)
        return std::unexpected("The update endpoint answered with status " +
                               platform::http_status_text(response->status()) + " for url (" + url + ")");
    // Only up to offer_body_limit bytes are read, the same bound the offer reader applies.
    auto body = response->read_text(offer_body_limit);
    if (!body)
        return std::unexpected("Failed to read the update response: " + body.error().text());
    return read_offer(*body, current, current_text);
}

// The update is written beside the executable as "." + its name + ".update-" + six letters or
// digits, so that what a killed install left there is known by its name.
platform::StagedNaming update_file_naming(const std::filesystem::path& target) {
    return {.prefix = "." + target.filename().string() + ".update-",
            .random_length = 6,
            .suffix = "",
            .random_chars = platform::is_ascii_alphanumeric};
}

// A staged file is locked right after it is made; one changed this recently may be in that gap.
constexpr std::chrono::seconds recent_change{60};

// Best effort: an executable that cannot be found has nothing beside it to clean.
void remove_stale_update_files(std::filesystem::path executable) {
    // An empty path means the running executable; if that cannot be found, the cleanup is skipped
    // without an error.
    if (executable.empty()) {
        auto running = current_executable();
        if (!running)
            return;
        executable = std::move(*running);
    }
    // The canonical path is used, so the folder searched is the real one even when the executable
    // is reached through a symlink.
    if (auto found = platform::canonical_path(executable.string())) {
        std::filesystem::path target = std::move(*found);
        platform::StagedFile::remove_abandoned(target.parent_path(), {.naming = update_file_naming(target),
                                                                      .into_sub_folders = false,
                                                                      .unchanged_for = recent_change});
    }
}

// The package's signed version must be the offered one and newer than the running one: its
// trusted comment, verified with the envelope, names it after its last space ("orvik 0.0.9", as
// `minisign -S -t "orvik 0.0.9"` writes it). So an older package, validly signed, cannot be
// installed under a newer version's offer.
std::expected<void, std::string> check_signed_version(const Signature& signature, const Update& update) {
    const std::string& comment = signature.trusted_comment;
    // The version is the text after the last space. A comment with no space gives an empty text to
    // parse.
    const std::size_t space = comment.rfind(' ');
    const std::string signed_text = space == std::string::npos ? std::string() : comment.substr(space + 1);
    auto signed_version = SemVer::parse(signed_text);
    if (!signed_version)
        return std::unexpected("The update package's trusted comment `" + comment +
                               "` names no version: sign it with minisign -t \"orvik VERSION\"");
    // This is a textual comparison: the signed text must match the offer's version string exactly,
    // not just compare equal as a version.
    if (signed_text != update.version)
        return std::unexpected("The update package is signed for version " + signed_text +
                               ", not for the offered version " + update.version);
    // current_version was copied by read_offer from the running version's text. If it fails to
    // parse, the check is reported as not newer.
    auto current = SemVer::parse(update.current_version);
    if (!current || !is_newer(*signed_version, *current))
        return std::unexpected("The update package's version " + signed_text +
                               " is not newer than the running version " + update.current_version);
    return {};
}

void report(const InstallOptions& options, DownloadEvent event) {
    // Events are optional: without on_event they are dropped.
    if (options.on_event)
        options.on_event(event);
}

std::string failure(std::string_view step, const platform::SystemError& cause) {
    return std::string(step) + ": " + cause.text();
}

// The staged update beside `target`, with the target's permission bits to give it later.
struct UpdateFile {
    platform::StagedFile file;
    std::uint32_t permissions;
};

std::expected<UpdateFile, std::string> create_update_file(const std::filesystem::path& target) {
    auto info = platform::metadata(target.string());
    if (!info)
        return std::unexpected(failure("Failed to read the executable " + target.string(), info.error()));
    if (info->kind != platform::FileKind::File)
        return std::unexpected("The executable " + target.string() + " is not a regular file");
    auto file = platform::StagedFile::create(target, update_file_naming(target));
    if (!file)
        return std::unexpected(
            failure("Failed to create the update file in " + target.parent_path().string(), file.error()));
    return UpdateFile{std::move(*file), info->permissions};
}

// Gives the file the target's permission bits, flushes it to disk and renames it over the target.
std::expected<void, std::string> replace_target(UpdateFile& update, const std::filesystem::path& target) {
    // Each step stops at its first failure, so the target is replaced only after the permissions
    // and the flush both succeeded.
    if (auto made = update.file.set_permissions(update.permissions); !made)
        return std::unexpected(failure("Failed to make the update executable", made.error()));
    if (auto flushed = update.file.flush(); !flushed)
        return std::unexpected(failure("Failed to flush the update file", flushed.error()));
    if (auto committed = update.file.commit(); !committed)
        return std::unexpected(
            failure("Failed to replace the executable " + target.string(), committed.error()));
    return {};
}

std::expected<void, std::string> download_into(platform::StagedFile& file, const std::string& url,
                                               const InstallOptions& options) {
    platform::HttpClient client;
    auto response = client.get(url);
    if (!response)
        return std::unexpected("Failed to download the update: " + response.error().text());
    if (!response->is_success())
        return std::unexpected("Failed to download the update: status " +
                               platform::http_status_text(response->status()) + " for url (" + url + ")");
    // A declared length over the limit fails before any byte is written. read_body is also given
    // package_limit for the bytes actually read.
    if (auto length = response->content_length(); length && *length > package_limit)
        return std::unexpected(
            "Failed to download the update: " +
            platform::HttpError{platform::HttpError::Kind::TooLarge, response->url(), package_limit}.text());
    // Started carries the announced length, which may be empty. Progress events then carry each
    // chunk's size, and their sum equals the bytes written.
    report(options, {.kind = DownloadEvent::Kind::Started,
                     .content_length = response->content_length(),
                     .chunk_length = 0});

    // The chunk callback can only return true or false, so a write failure is kept here and false
    // stops the reading.
    std::optional<std::string> write_error;
    auto body = response->read_body(
        [&](std::span<const char> chunk) {
            if (auto written = file.write(chunk); !written) {
                write_error = failure("Failed to write the update file", written.error());
                return false;
            }
            report(
                options,
                {.kind = DownloadEvent::Kind::Progress, .content_length = {}, .chunk_length = chunk.size()});
            return true;
        },
        package_limit);
    // Checked before body, so a write failure is reported in preference to whatever read_body
    // returns after being stopped.
    if (write_error)
        return std::unexpected(*write_error);
    if (!body)
        return std::unexpected("Failed to download the update: " + body.error().text());
    report(options, {.kind = DownloadEvent::Kind::Finished, .content_length = {}, .chunk_length = 0});
    return {};
}

} // namespace

std::expected<UpdaterConfig, std::string> parse_updater_config(const Json& section) {
    if (!section.is_object())
        return std::unexpected(std::string("Invalid updater settings: not an object"));
    UpdaterConfig config;
    auto endpoints = section.find("endpoints");
    // endpoints may be absent here; check then reports the empty list as an error.
    if (endpoints != section.end()) {
        if (!endpoints->is_array())
            return std::unexpected(std::string("Invalid updater settings: `endpoints` is not an array"));
        // Any non-string element rejects the whole section, so no endpoint is kept from a partly
        // bad list.
        for (const Json& endpoint : *endpoints) {
            if (!endpoint.is_string())
                return std::unexpected(std::string("Invalid updater settings: an endpoint is not a string"));
            config.endpoints.push_back(endpoint.get<std::string>());
        }
    }
    auto pubkey = section.find("pubkey");
    if (pubkey == section.end() || !pubkey->is_string())
        return std::unexpected(std::string("Invalid updater settings: `pubkey` is missing or not a string"));
    config.pubkey = pubkey->get<std::string>();
    return config;
}

std::expected<std::optional<Update>, std::string>
check(const UpdaterConfig& config, std::string_view current_version, const CheckOptions& options) {
    remove_stale_update_files(options.executable);
    auto current = SemVer::parse(current_version);
    if (!current)
        return std::unexpected("Invalid current version `" + std::string(current_version) +
                               "`: " + current.error());
    if (config.endpoints.empty())
        return std::unexpected(std::string("No update endpoint is configured"));

    std::string last_error;
    for (const std::string& endpoint : config.endpoints) {
        // Only current_version is passed to the template, and each endpoint is rendered on its
        // own.
        std::string url = render_endpoint(endpoint, {.current_version = current_version});
        auto answer = ask_endpoint(url, *current, current_version);
        // The first endpoint to answer without an error wins, including a no-update answer. Later
        // endpoints are tried only after an error, and the last error is the one returned.
        if (answer)
            return answer;
        last_error = answer.error();
    }
    return std::unexpected(last_error);
}

Json download_event_json(const DownloadEvent& event) {
    switch (event.kind) {
    case DownloadEvent::Kind::Started:
        return {{"event", "Started"},
                {"data",
                 {{"contentLength", event.content_length ? Json(*event.content_length) : Json(nullptr)}}}};
    case DownloadEvent::Kind::Progress:
        return {{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}};
    case DownloadEvent::Kind::Finished:
        break;
    }
    // Finished, and any value outside the three named kinds, produce an object with the event name
    // only.
    return {{"event", "Finished"}};
}

std::expected<void, std::string> download_and_install(const UpdaterConfig& config, const Update& update,
                                                      const InstallOptions& options) {
    // Everything that can be checked before the download is: a bad key or signature fetches nothing.
    auto key = parse_public_key(config.pubkey);
    if (!key)
        return std::unexpected(key.error());
    auto signature = parse_signature(update.signature);
    if (!signature)
        return std::unexpected(signature.error());
    // The envelope check ties the trusted comment to the key before check_signed_version relies on
    // that comment.
    if (auto envelope = check_signature_envelope(*signature, *key); !envelope)
        return envelope;
    if (auto bound = check_signed_version(*signature, update); !bound)
        return bound;

    std::filesystem::path executable = options.executable;
    if (executable.empty()) {
        auto running = current_executable();
        if (!running)
            return std::unexpected(running.error());
        executable = *running;
    }
    // The canonical path is what gets replaced, so a symlink pointing at the executable is not
    // itself overwritten.
    auto found = platform::canonical_path(executable.string());
    if (!found)
        return std::unexpected(
            failure("Failed to find the executable " + executable.string(), found.error()));
    std::filesystem::path target = std::move(*found);

    auto staged = create_update_file(target);
    if (!staged)
        return std::unexpected(staged.error());
    if (auto downloaded = download_into(staged->file, update.url, options); !downloaded)
        return downloaded;
    // Verified through the staged file's descriptor after the download, so the bytes checked are
    // the ones about to be renamed.
    if (auto verified = verify_file(staged->file.fd(), *signature, *key); !verified)
        return verified;
    return replace_target(*staged, target);
}

std::expected<std::filesystem::path, std::string> executable_from_link(const std::filesystem::path& link) {
    auto target = platform::link_target(link.string());
    if (!target)
        return std::unexpected(failure("Failed to find the running executable", target.error()));
    constexpr std::string_view k_deleted = " (deleted)";
    std::string text = std::move(*target);
    // A deleted executable's link ends in " (deleted)". The suffix is dropped only when no file
    // exists at the full text, so a file whose name really ends that way is kept.
    if (text.ends_with(k_deleted) && !platform::metadata(text))
        text.resize(text.size() - k_deleted.size());
    return std::filesystem::path(text);
}

std::expected<std::filesystem::path, std::string> current_executable() {
    return executable_from_link("/proc/self/exe");
}

} // namespace updater
