#include "lib/extractor_tasks.hpp"

#include "extractor/zip_extractor.hpp"
#include "framework/args.hpp"

namespace orvik::tasks {

using framework::ArgReader;
using framework::CommandCall;
using framework::Json;

void extract_zip_file(CommandCall call) {
    ArgReader args(call);
    auto zip_path = args.text("zipPath");
    if (!zip_path)
        return call.reply.reject(zip_path.error());
    auto dest_dir = args.text("destDir");
    if (!dest_dir)
        return call.reply.reject(dest_dir.error());
    auto outcome =
        call.app.runtime().spawn_blocking([zip_path = std::move(*zip_path), dest_dir = std::move(*dest_dir)] {
            return extractor::extract_zip_archive(zip_path, dest_dir);
        });
    if (!outcome)
        return call.reply.reject("Task join error: " + outcome.error());
    if (!*outcome)
        return call.reply.reject(outcome->error());
    call.reply.resolve(Json(true));
}

} // namespace orvik::tasks
