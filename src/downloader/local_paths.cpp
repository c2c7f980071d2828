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

// Runs `operation` (returning its error code) on the blocking pool.
template <class Operation>
std::expected<void, std::string> on_pool(framework::Runtime& runtime, Operation operation) {
    auto outcome = runtime.spawn_blocking([operation] { return operation(); });
    if (!outcome)
        return std::unexpected(std::string(background_task_failed));
    if (*outcome)
        return std::unexpected(io_error_text(*outcome));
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

std::expected<void, std::string> create_folders(framework::Runtime& runtime,
                                                const std::filesystem::path& folder) {
    return on_pool(runtime, [folder] {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        return error;
    });
}

std::expected<void, std::string> delete_file(framework::Runtime& runtime, const std::filesystem::path& file) {
    return on_pool(runtime, [file] {
        std::error_code error;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(file, error)))
            return std::make_error_code(std::errc::is_a_directory);
        std::filesystem::remove(file, error);
        return error;
    });
}

std::expected<void, std::string> copy_file(framework::Runtime& runtime, const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
    return on_pool(runtime, [from, to] {
        std::error_code error;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
        return error;
    });
}

std::expected<void, std::string> remove_folder(framework::Runtime& runtime,
                                               const std::filesystem::path& folder) {
    return on_pool(runtime, [folder] {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        return error;
    });
}

} // namespace downloader
