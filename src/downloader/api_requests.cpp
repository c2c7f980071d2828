#include "downloader/api_requests.hpp"

namespace downloader {

namespace {

std::string version_url(std::string_view api_url, std::string_view slug, std::string_view version) {
    std::string url(api_url);
    url += "/api/dl/";
    url += slug;
    url += "/versions/";
    url += version;
    return url;
}

} // namespace

std::string manifest_url(std::string_view api_url, std::string_view slug, std::string_view version) {
    return version_url(api_url, slug, version) + "/manifest";
}

std::string file_url(std::string_view api_url, std::string_view slug, std::string_view version,
                     std::string_view path) {
    return version_url(api_url, slug, version) + "/download/" + std::string(path);
}

std::string diff_url(std::string_view api_url, std::string_view slug, std::string_view newer,
                     std::string_view installed) {
    return version_url(api_url, slug, newer) + "/diff/" + std::string(installed);
}

platform::HttpHeader bearer(std::string_view token) {
    return {"Authorization", "Bearer " + std::string(token)};
}

} // namespace downloader
