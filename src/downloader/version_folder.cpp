/*
 * Implements VersionFolder. `create` makes and takes the folder on the blocking pool, turning a
 * creation failure into the CreateVersionFolder text and a folder that is not handed over into
 * `busy_text`. Destruction and `discard` release the held folder on the blocking pool, and `fetch`
 * hands that folder to `fetch_files`.
 */
#include "downloader/version_folder.hpp"

#include "downloader/local_paths.hpp"

#include <utility>

namespace downloader {

namespace fs = std::filesystem;

std::expected<VersionFolder, std::string> VersionFolder::create(framework::Runtime& runtime, fs::path path) {
    // If the background task itself fails, the result is the CreateVersionFolder text with
    // `background_task_failed`.
    auto created = runtime.spawn_blocking(
        [&]() -> std::expected<std::optional<platform::FolderTransaction>, std::string> {
            auto made = platform::FolderTransaction::create(path.string());
            if (!made)
                return fail(Step::CreateVersionFolder, made.error());
            return std::move(*made);
        },
        framework::fixed_panic_text(failure_text(Step::CreateVersionFolder, background_task_failed)));
    if (!created)
        return std::unexpected(created.error());
    // No folder was handed over, which is reported as another call holding it.
    if (!*created)
        return std::unexpected(busy_text(path));
    return VersionFolder(runtime, std::move(path), std::move(**created));
}

VersionFolder::~VersionFolder() {
    discard();
}

void VersionFolder::discard() {
    // Nothing is held, as after a move or an earlier discard, so there is nothing to release.
    if (!m_folder)
        return;
    (void)m_runtime->spawn_blocking([&] { m_folder.reset(); });
    // Releases the folder here when the blocking task left it held; otherwise this is a no-op.
    m_folder.reset();
}

std::expected<void, std::string> VersionFolder::fetch(platform::HttpClient& client, BearerAuth& auth,
                                                      const NextFile& next, ProgressReporter& progress) {
    return fetch_files(client, auth, next, progress, *m_folder);
}

} // namespace downloader
