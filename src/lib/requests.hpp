#pragma once

#include "downloader/check_update.hpp"
#include "downloader/download_project.hpp"
#include "downloader/update_project.hpp"
#include "framework/args.hpp"
#include "platform/record_shape.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

// The typed request of each command, read from its call's arguments by the keys of its shape,
// in field order. Reading stops at the first argument that cannot be read and answers the
// framework's argument error for it; the arguments after it are not read.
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

// One argument into a field of its type.
[[nodiscard]] std::expected<void, std::string> read_argument(const framework::ArgReader& args,
                                                             std::string_view key, std::string& out);
[[nodiscard]] std::expected<void, std::string> read_argument(const framework::ArgReader& args,
                                                             std::string_view key, std::uint32_t& out);
[[nodiscard]] std::expected<void, std::string> read_argument(const framework::ArgReader& args,
                                                             std::string_view key,
                                                             std::map<std::string, std::string>& out);

template <class Request>
[[nodiscard]] std::expected<Request, std::string> read_request(const framework::ArgReader& args) {
    Request request;
    std::string failure;
    bool read = platform::for_each_field<Request>([&](std::string_view key, auto member) {
        auto field = read_argument(args, key, request.*decltype(member)::value);
        if (!field)
            failure = std::move(field.error());
        return field.has_value();
    });
    if (!read)
        return std::unexpected(std::move(failure));
    return request;
}

} // namespace orvik

// The keys of each request, in the order they are read.
template <>
struct platform::RecordShape<orvik::NoArguments> {
    static constexpr std::string_view name = "NoArguments";
    static constexpr std::tuple<> fields{};
};

template <>
struct platform::RecordShape<downloader::DownloadRequest> {
    using R = downloader::DownloadRequest;
    static constexpr std::string_view name = "DownloadRequest";
    static constexpr std::tuple fields{
        field<&R::api_url>("apiUrl"),           field<&R::token>("token"),
        field<&R::project_slug>("projectSlug"), field<&R::version>("version"),
        field<&R::install_dir>("installDir"),
    };
};

template <>
struct platform::RecordShape<downloader::UpdateRequest> {
    using R = downloader::UpdateRequest;
    static constexpr std::string_view name = "UpdateRequest";
    static constexpr std::tuple fields{
        field<&R::api_url>("apiUrl"),
        field<&R::token>("token"),
        field<&R::project_slug>("projectSlug"),
        field<&R::current_version>("currentVersion"),
        field<&R::latest_version>("latestVersion"),
        field<&R::install_dir>("installDir"),
    };
};

template <>
struct platform::RecordShape<downloader::UpdateCheckRequest> {
    using R = downloader::UpdateCheckRequest;
    static constexpr std::string_view name = "UpdateCheckRequest";
    static constexpr std::tuple fields{
        field<&R::api_url>("apiUrl"),
        field<&R::token>("token"),
        field<&R::project_slug>("projectSlug"),
        field<&R::current_version>("currentVersion"),
        field<&R::latest_version>("latestVersion"),
    };
};

template <>
struct platform::RecordShape<orvik::ExtractRequest> {
    using R = orvik::ExtractRequest;
    static constexpr std::string_view name = "ExtractRequest";
    static constexpr std::tuple fields{field<&R::zip_path>("zipPath"), field<&R::dest_dir>("destDir")};
};

template <>
struct platform::RecordShape<orvik::LaunchRequest> {
    static constexpr std::string_view name = "LaunchRequest";
    static constexpr std::tuple fields{field<&orvik::LaunchRequest::exe_path>("exePath")};
};

template <>
struct platform::RecordShape<orvik::ProcessQuery> {
    static constexpr std::string_view name = "ProcessQuery";
    static constexpr std::tuple fields{field<&orvik::ProcessQuery::pid>("pid")};
};

template <>
struct platform::RecordShape<orvik::RunningProjectsQuery> {
    static constexpr std::string_view name = "RunningProjectsQuery";
    static constexpr std::tuple fields{field<&orvik::RunningProjectsQuery::exe_map>("exeMap")};
};

template <>
struct platform::RecordShape<orvik::FolderRequest> {
    static constexpr std::string_view name = "FolderRequest";
    static constexpr std::tuple fields{field<&orvik::FolderRequest::dir_path>("dirPath")};
};

template <>
struct platform::RecordShape<orvik::UninstallRequest> {
    static constexpr std::string_view name = "UninstallRequest";
    static constexpr std::tuple fields{field<&orvik::UninstallRequest::install_path>("installPath")};
};
