#include "downloader/check_update.hpp"
#include "downloader/download_project.hpp"
#include "downloader/update_project.hpp"
#include "framework/args.hpp"
#include "lib/command_tasks.hpp"

#include <initializer_list>
#include <string_view>
#include <vector>

namespace orvik::tasks {

namespace {

using framework::ArgReader;
using framework::CommandCall;
using framework::Json;

// Reads text arguments in order; the first missing or non-text one ends the reading.
std::expected<std::vector<std::string>, std::string>
read_texts(const CommandCall& call, std::initializer_list<std::string_view> keys) {
    ArgReader args(call);
    std::vector<std::string> values;
    for (std::string_view key : keys) {
        auto value = args.text(key);
        if (!value)
            return std::unexpected(value.error());
        values.push_back(std::move(*value));
    }
    return values;
}

void answer_text(CommandCall& call, const std::expected<std::string, std::string>& result) {
    if (result)
        call.reply.resolve(Json(*result));
    else
        call.reply.reject(result.error());
}

} // namespace

void download_project(CommandCall call) {
    auto args = read_texts(call, {"apiUrl", "token", "projectSlug", "version", "installDir"});
    if (!args)
        return call.reply.reject(args.error());
    auto& a = *args;
    answer_text(call, downloader::download_project(call.app, {
                                                                 .api_url = std::move(a[0]),
                                                                 .token = std::move(a[1]),
                                                                 .project_slug = std::move(a[2]),
                                                                 .version = std::move(a[3]),
                                                                 .install_dir = std::move(a[4]),
                                                             }));
}

void update_project(CommandCall call) {
    auto args =
        read_texts(call, {"apiUrl", "token", "projectSlug", "currentVersion", "latestVersion", "installDir"});
    if (!args)
        return call.reply.reject(args.error());
    auto& a = *args;
    answer_text(call, downloader::update_project(call.app, {
                                                               .api_url = std::move(a[0]),
                                                               .token = std::move(a[1]),
                                                               .project_slug = std::move(a[2]),
                                                               .current_version = std::move(a[3]),
                                                               .latest_version = std::move(a[4]),
                                                               .install_dir = std::move(a[5]),
                                                           }));
}

void check_update(CommandCall call) {
    auto args = read_texts(call, {"apiUrl", "token", "projectSlug", "currentVersion", "latestVersion"});
    if (!args)
        return call.reply.reject(args.error());
    auto& a = *args;
    answer_text(call, downloader::check_update({
                          .api_url = std::move(a[0]),
                          .token = std::move(a[1]),
                          .project_slug = std::move(a[2]),
                          .current_version = std::move(a[3]),
                          .latest_version = std::move(a[4]),
                      }));
}

} // namespace orvik::tasks
