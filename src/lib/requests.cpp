#include "lib/requests.hpp"

namespace orvik {

using framework::ArgReader;

template <>
std::expected<NoArguments, std::string> read_request(const ArgReader&) {
    return NoArguments{};
}

template <>
std::expected<downloader::DownloadRequest, std::string> read_request(const ArgReader& args) {
    downloader::DownloadRequest request;
    auto read = args.texts({{"apiUrl", &request.api_url},
                            {"token", &request.token},
                            {"projectSlug", &request.project_slug},
                            {"version", &request.version},
                            {"installDir", &request.install_dir}});
    if (!read)
        return std::unexpected(read.error());
    return request;
}

template <>
std::expected<downloader::UpdateRequest, std::string> read_request(const ArgReader& args) {
    downloader::UpdateRequest request;
    auto read = args.texts({{"apiUrl", &request.api_url},
                            {"token", &request.token},
                            {"projectSlug", &request.project_slug},
                            {"currentVersion", &request.current_version},
                            {"latestVersion", &request.latest_version},
                            {"installDir", &request.install_dir}});
    if (!read)
        return std::unexpected(read.error());
    return request;
}

template <>
std::expected<downloader::UpdateCheckRequest, std::string> read_request(const ArgReader& args) {
    downloader::UpdateCheckRequest request;
    auto read = args.texts({{"apiUrl", &request.api_url},
                            {"token", &request.token},
                            {"projectSlug", &request.project_slug},
                            {"currentVersion", &request.current_version},
                            {"latestVersion", &request.latest_version}});
    if (!read)
        return std::unexpected(read.error());
    return request;
}

template <>
std::expected<ExtractRequest, std::string> read_request(const ArgReader& args) {
    ExtractRequest request;
    auto read = args.texts({{"zipPath", &request.zip_path}, {"destDir", &request.dest_dir}});
    if (!read)
        return std::unexpected(read.error());
    return request;
}

template <>
std::expected<LaunchRequest, std::string> read_request(const ArgReader& args) {
    auto exe_path = args.text("exePath");
    if (!exe_path)
        return std::unexpected(exe_path.error());
    return LaunchRequest{std::move(*exe_path)};
}

template <>
std::expected<ProcessQuery, std::string> read_request(const ArgReader& args) {
    auto pid = args.u32("pid");
    if (!pid)
        return std::unexpected(pid.error());
    return ProcessQuery{*pid};
}

template <>
std::expected<RunningProjectsQuery, std::string> read_request(const ArgReader& args) {
    auto exe_map = args.text_map("exeMap");
    if (!exe_map)
        return std::unexpected(exe_map.error());
    return RunningProjectsQuery{std::move(*exe_map)};
}

template <>
std::expected<FolderRequest, std::string> read_request(const ArgReader& args) {
    auto dir_path = args.text("dirPath");
    if (!dir_path)
        return std::unexpected(dir_path.error());
    return FolderRequest{std::move(*dir_path)};
}

template <>
std::expected<UninstallRequest, std::string> read_request(const ArgReader& args) {
    auto install_path = args.text("installPath");
    if (!install_path)
        return std::unexpected(install_path.error());
    return UninstallRequest{std::move(*install_path)};
}

} // namespace orvik
