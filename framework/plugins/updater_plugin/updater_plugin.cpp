/*
 * Registers the updater plugin's page operations. Separate download and install are always
 * registered as unsupported. When built with ORVIK_WITH_UPDATER, init parses the updater
 * configuration and registers check and download_and_install on a worker, both sharing one
 * OfferedUpdates store. A check stores a found update under a new id and returns it as "rid", and
 * a later install looks that id up, so a check must come before an install. Without the build flag
 * all four names answer as unsupported.
 */
#include "framework/plugins.hpp"

#ifdef ORVIK_WITH_UPDATER
#include "framework/args.hpp"
#include "updater/updater.hpp"

#include <map>
#include <mutex>
#endif

namespace framework::plugins {

#ifdef ORVIK_WITH_UPDATER
namespace {

// Updates that a check offered, kept until the page installs one (by its id).
class OfferedUpdates {
  public:
    // Each kept update gets the next id, counting from 1. Nothing in this class removes entries,
    // so an id stays installable after it has been used.
    std::uint64_t keep(updater::Update update) {
        std::lock_guard lock(m_mutex);
        m_updates.insert_or_assign(++m_last_id, std::move(update));
        return m_last_id;
    }
    // Returns a copy, so the caller can install after the lock is released. An unknown id gives
    // nullopt.
    std::optional<updater::Update> find(std::uint64_t id) {
        std::lock_guard lock(m_mutex);
        auto it = m_updates.find(id);
        if (it == m_updates.end())
            return std::nullopt;
        return it->second;
    }

  private:
    std::mutex m_mutex;
    std::map<std::uint64_t, updater::Update> m_updates;
    // Zero is never handed out, because keep increments before using the value.
    std::uint64_t m_last_id = 0;
};

// An empty date or empty notes become JSON null rather than an empty string; for example, pub_date
// "" gives "date": null.
Json update_json(std::uint64_t id, const updater::Update& update) {
    return Json{{"rid", id},
                {"currentVersion", update.current_version},
                {"version", update.version},
                {"date", update.pub_date.empty() ? Json() : Json(update.pub_date)},
                {"body", update.notes.empty() ? Json() : Json(update.notes)},
                {"rawJson", update.raw_json}};
}

void register_operations(PluginSetup& setup, updater::UpdaterConfig config) {
    // Both lambdas capture this store, so an id returned by a check on one worker is found by a
    // later install on another.
    auto offered = std::make_shared<OfferedUpdates>();
    std::string version = setup.context.package.version_text;
    setup.operations.add("updater.check", RunOn::worker,
                         [config, offered, version](OperationCall&) -> CommandResult {
                             // found is an expected wrapping an optional. An error is passed on,
                             // an empty optional (no update) answers null, and only a present
                             // update is stored and described.
                             auto found = updater::check(config, version);
                             if (!found)
                                 return std::unexpected(found.error());
                             if (!found->has_value())
                                 return Json();
                             std::uint64_t id = offered->keep(**found);
                             return update_json(id, **found);
                         });
    setup.operations.add("updater.download_and_install", RunOn::worker,
                         [config, offered](OperationCall& call) -> CommandResult {
                             ArgReader args(call);
                             // A missing rid, or one that is not stored as an unsigned JSON
                             // number, gives nullopt and so the same "no update to install" error
                             // as an unknown id.
                             auto rid = args.optional_unsigned("rid");
                             auto update = rid ? offered->find(*rid) : std::nullopt;
                             if (!update)
                                 return std::unexpected(std::string("no update to install"));
                             std::string event = args.optional_text("onEvent").value_or("");
                             updater::InstallOptions options;
                             AppHandle app = call.app;
                             // Progress is emitted only when the caller named an event. The emit
                             // result is discarded, so an invalid event name just sends nothing.
                             if (!event.empty()) {
                                 options.on_event = [app, event](const updater::DownloadEvent& progress) {
                                     (void)app.emit(event, updater::download_event_json(progress));
                                 };
                             }
                             if (auto installed = updater::download_and_install(config, *update, options);
                                 !installed)
                                 return std::unexpected(installed.error());
                             return Json();
                         });
}

} // namespace
#endif

Plugin updater() {
    Plugin plugin;
    plugin.name = "updater";
    plugin.init = [](PluginSetup& setup) -> std::expected<void, std::string> {
        // A separate download and a separate install are not offered: the package replaces the
        // executable in one step.
        setup.operations.add_unsupported("updater.download");
        setup.operations.add_unsupported("updater.install");
#ifdef ORVIK_WITH_UPDATER
        // Without a configuration, init fails instead of registering the two operations.
        if (setup.config == nullptr)
            return std::unexpected(std::string("missing the updater's configuration"));
        auto config = updater::parse_updater_config(*setup.config);
        if (!config)
            return std::unexpected(config.error());
        register_operations(setup, std::move(*config));
#else
        setup.operations.add_unsupported("updater.check");
        setup.operations.add_unsupported("updater.download_and_install");
#endif
        return {};
    };
    return plugin;
}

} // namespace framework::plugins
