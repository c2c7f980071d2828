#pragma once

#include "downloader/check_update.hpp"
#include "downloader/download_project.hpp"
#include "downloader/update_project.hpp"
#include "framework/args.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <string>

// The typed request of each command, read from its call's arguments by key in the command's
// order. Reading stops at the first argument that cannot be read and answers the framework's
// argument error for it; the arguments after it are not read.
namespace orvik {

struct NoArguments {};
struct LaunchRequest {
    std::string exe_path;
};
struct ProcessQuery {
    std::uint32_t pid;
};
struct RunningProjectsQuery {
    std::map<std::string, std::string> exe_map; // key -> executable file name
};
struct FolderRequest { // find_exe_in_dir, get_directory_size
    std::string dir_path;
};
struct UninstallRequest {
    std::string install_path;
};
struct ExtractRequest {
    std::string zip_path;
    std::string dest_dir;
};

template <class Request>
[[nodiscard]] std::expected<Request, std::string> read_request(const framework::ArgReader& args);

template <>
std::expected<NoArguments, std::string> read_request(const framework::ArgReader& args);
template <>
std::expected<downloader::DownloadRequest, std::string> read_request(const framework::ArgReader& args);
template <>
std::expected<downloader::UpdateRequest, std::string> read_request(const framework::ArgReader& args);
template <>
std::expected<downloader::UpdateCheckRequest, std::string> read_request(const framework::ArgReader& args);
template <>
std::expected<ExtractRequest, std::string> read_request(const framework::ArgReader& args);
template <>
std::expected<LaunchRequest, std::string> read_request(const framework::ArgReader& args);
template <>
std::expected<ProcessQuery, std::string> read_request(const framework::ArgReader& args);
template <>
std::expected<RunningProjectsQuery, std::string> read_request(const framework::ArgReader& args);
template <>
std::expected<FolderRequest, std::string> read_request(const framework::ArgReader& args);
template <>
std::expected<UninstallRequest, std::string> read_request(const framework::ArgReader& args);

} // namespace orvik
