#include "downloader/local_paths.hpp"

#include "platform/os_error.hpp"

namespace downloader {

namespace {

std::string quoted(std::string_view value) {
    return "\"" + std::string(value) + "\"";
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool has_parent_component(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end]))
            ++end;
        if (path.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

std::expected<void, std::string> outcome(const std::error_code& error) {
    if (error)
        return std::unexpected(io_error_text(error));
    return {};
}

} // namespace

std::expected<void, std::string> check_folder_name(std::string_view what, std::string_view value) {
    bool plain = !value.empty() && value != "." && value != ".." &&
                 value.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
    if (!plain)
        return std::unexpected("Invalid " + std::string(what) + " " + quoted(value) +
                               ": must be a single folder name");
    return {};
}

std::expected<void, std::string> check_relative_path(std::string_view path) {
    bool absolute = !path.empty() && is_separator(path.front());
    bool drive = path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
    bool nul = path.find('\0') != std::string_view::npos;
    if (absolute || drive || nul || has_parent_component(path))
        return std::unexpected("Refused file path " + quoted(path) +
                               ": it must stay inside the version folder");
    return {};
}

std::string io_error_text(const std::error_code& error) {
    return platform::os_error_text(error.value());
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return outcome(error);
}

std::expected<void, std::string> delete_file(const std::filesystem::path& file) {
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(file, error)))
        return outcome(std::make_error_code(std::errc::is_a_directory));
    std::filesystem::remove(file, error);
    return outcome(error);
}

std::expected<void, std::string> copy_file_replacing(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    return outcome(error);
}

std::expected<void, std::string> remove_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return outcome(error);
}

} // namespace downloader
