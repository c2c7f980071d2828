#include "lib/command_tasks.hpp"

#include "downloader/default_install_dir.hpp"
#include "framework/args.hpp"

namespace orvik::tasks {

using framework::ArgReader;
using framework::CommandCall;
using framework::Json;

void get_default_install_dir(CommandCall call) {
    call.reply.resolve(Json(downloader::get_default_install_dir()));
}

} // namespace orvik::tasks
