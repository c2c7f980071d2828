/*
 * Turns download, update and update-check failures into the texts shown to the user. A failure at
 * a Step gets a fixed lead followed directly by its cause. The other failures get sentences built
 * from a file path, digests, byte counts or a folder. Values are joined in as they are, except
 * that quoted wraps slugs, versions and refused paths in double quotes; quotes inside the value
 * are not escaped.
 */
#include "downloader/failure_texts.hpp"

namespace downloader {

namespace {

// Each listed Step has its own lead ending in ": ", so the cause follows at once: ParseDiff with
// cause "x" gives "Parse error: x".
std::string_view lead(Step step) {
    switch (step) {
    case Step::FetchManifest:
        return "Failed to fetch manifest: ";
    case Step::ManifestFetch:
        return "Manifest fetch failed: ";
    case Step::ParseManifest:
        return "Failed to parse manifest: ";
    case Step::DiffFetch:
        return "Diff fetch failed: ";
    case Step::CheckUpdate:
        return "Failed to check update: ";
    case Step::ParseDiff:
        return "Parse error: ";
    case Step::CreateVersionFolder:
        return "Failed to create directory: ";
    case Step::CreateDir:
        return "Failed to create dir: ";
    case Step::ReadBytes:
        return "Failed to read bytes: ";
    case Step::WriteFile:
        return "Failed to write file: ";
    case Step::ReadDir:
        return "Read dir: ";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer;
    // the text is then the cause alone.
    return "";
}

// Built by appending: g++ 12 warns wrongly about "\"" + text.
std::string quoted(std::string_view value) {
    std::string text(1, '"');
    text += value;
    text += '"';
    return text;
}

} // namespace

std::string failure_text(Step step, std::string_view cause) {
    std::string text(lead(step));
    text += cause;
    return text;
}

std::string download_failed_text(std::string_view path, std::string_view http_error) {
    return "Failed to download " + std::string(path) + ": " + std::string(http_error);
}

std::string file_status_text(std::string_view path, std::string_view status) {
    return "Download failed for " + std::string(path) + ": " + std::string(status);
}

std::string integrity_failure_text(std::string_view path, std::string_view expected, std::string_view got) {
    return "File integrity check failed for " + std::string(path) + ": expected " + std::string(expected) +
           " but got " + std::string(got);
}

std::string refused_path_text(std::string_view path) {
    return "Refused file path " + quoted(path) + ": it must stay inside the version folder";
}

std::string invalid_name_text(std::string_view what, std::string_view value) {
    // For example, invalid_name_text("version", "a/b") gives: Invalid version "a/b": must be a
    // single folder name.
    return "Invalid " + std::string(what) + " " + quoted(value) + ": must be a single folder name";
}

std::string no_room_text(std::uint64_t needed, std::uint64_t available, const std::filesystem::path& folder) {
    // Counts are plain decimal bytes with no unit scaling: needed 5000000000 and available 1200 in
    // /mnt give "Not enough disk space: 5000000000 bytes needed, 1200 bytes free in /mnt".
    return "Not enough disk space: " + std::to_string(needed) + " bytes needed, " +
           std::to_string(available) + " bytes free in " + folder.string();
}

std::string busy_text(const std::filesystem::path& folder) {
    return "Another download or update is writing to " + folder.string() + ": try again once it has ended";
}

std::string new_folder_removed_text(const std::filesystem::path& folder) {
    return "The new version folder " + folder.string() + " was removed while the update ran";
}

} // namespace downloader
