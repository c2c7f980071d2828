/*
 * Registers the framework's built-in page operations on the state's registry: app facts, event
 * listening and emitting, path helpers, answers to the back end's questions, window operations,
 * and unsupported stubs derived from the permission table. Each handler reads its arguments
 * through ArgReader and returns a Json value or an error text that the page sees. Handlers capture
 * the state, its context or its asks by reference, pointer or shared pointer. The registry is
 * itself a member of the state, so those captures stay valid for as long as the handlers can run.
 * The per-window listener counts kept by "event.listen" decide which pages deliver_event reaches.
 */
#include "app_state.hpp"
#include "framework/args.hpp"

#include <filesystem>
#include <glib.h>

namespace framework {

namespace {

namespace fs = std::filesystem;

// Both helpers build a fresh ArgReader for each read and pass its error text on unchanged.
std::expected<std::string, std::string> text_arg(const OperationCall& call, std::string_view key) {
    return ArgReader(call).text(key);
}

std::expected<std::vector<std::string>, std::string> texts_arg(const OperationCall& call,
                                                               std::string_view key) {
    return ArgReader(call).text_list(key);
}

// The `payload` member an event is sent with; null when none is given.
Json event_payload(const OperationCall& call) {
    const Json* payload = ArgReader(call).member("payload");
    return payload ? *payload : Json();
}

void register_app(AppState& state) {
    OperationRegistry& ops = state.operations;
    const AppContext& context = state.context;
    // Values are read from the context at call time, not copied at registration.
    ops.add("app.name", RunOn::main_thread,
            [&context](OperationCall&) -> CommandResult { return Json(context.package.name); });
    ops.add("app.version", RunOn::main_thread,
            [&context](OperationCall&) -> CommandResult { return Json(context.package.version_text); });
    ops.add("app.identifier", RunOn::main_thread,
            [&context](OperationCall&) -> CommandResult { return Json(context.config.identifier); });
    ops.add("app.framework_version", RunOn::main_thread,
            [](OperationCall&) -> CommandResult { return Json(std::string(framework_version)); });
    // Installer bundles and application-level events are not part of this system.
    for (const char* name : {"app.bundle_type", "app.register_listener", "app.remove_listener"})
        ops.add_unsupported(name);
}

void register_events(AppState& state) {
    OperationRegistry& ops = state.operations;
    AppState* app = &state;
    // Listening is counted per window and event, so a page that listens twice to "x" needs two
    // unlistens before "x" stops reaching it.
    ops.add("event.listen", RunOn::main_thread, [app](OperationCall& call) -> CommandResult {
        auto event = text_arg(call, "event");
        if (!event)
            return std::unexpected(event.error());
        if (!is_valid_event_name(*event))
            return std::unexpected("only alphanumeric, '-', '/', ':', '_' permitted for event names: " +
                                   *event);
        // A call from a window label that matches no record still succeeds but records nothing.
        if (WindowRecord* record = app->find_window(call.window_label))
            ++record->listeners[*event];
        return Json();
    });
    ops.add("event.unlisten", RunOn::main_thread, [app](OperationCall& call) -> CommandResult {
        auto event = text_arg(call, "event");
        if (!event)
            return std::unexpected(event.error());
        if (WindowRecord* record = app->find_window(call.window_label)) {
            auto it = record->listeners.find(*event);
            // The entry goes when its count reaches zero. Unlistening an event never listened to,
            // or from an unknown window, changes nothing and still answers null; the name is not
            // checked here.
            if (it != record->listeners.end() && --it->second <= 0)
                record->listeners.erase(it);
        }
        return Json();
    });
    ops.add("event.emit", RunOn::main_thread, [](OperationCall& call) -> CommandResult {
        auto event = text_arg(call, "event");
        if (!event)
            return std::unexpected(event.error());
        // Name checking and queueing are left to the handle's emit, whose error is passed back to
        // the page unchanged.
        if (auto sent = call.app.emit(*event, event_payload(call)); !sent)
            return std::unexpected(sent.error());
        return Json();
    });
    ops.add("event.emit_to", RunOn::main_thread, [app](OperationCall& call) -> CommandResult {
        auto target = text_arg(call, "target");
        if (!target)
            return std::unexpected(target.error());
        auto event = text_arg(call, "event");
        if (!event)
            return std::unexpected(event.error());
        if (!is_valid_event_name(*event))
            return std::unexpected("only alphanumeric, '-', '/', ':', '_' permitted for event names: " +
                                   *event);
        // Delivery is immediate on the main thread, and deliver_event first flushes events queued
        // from other threads. An unknown target, or one that does not listen, receives nothing and
        // the call still succeeds.
        app->deliver_event(*event, to_compact_json(event_payload(call)), *target);
        return Json();
    });
}

} // namespace

// The page answers with {id, value} or, when it has no value to give, {id, error}. Only the page of
// the window that was asked can answer, once; any other answer is refused and changes nothing.
void register_ask_operations(AppState& state) {
    // The asks object is held by shared pointer, so the handler does not depend on the state's
    // lifetime for it.
    state.operations.add("ask.answer", RunOn::main_thread,
                         [asks = state.asks](OperationCall& call) -> CommandResult {
                             auto id = text_arg(call, "id");
                             if (!id)
                                 return std::unexpected(id.error());
                             ArgReader args(call);
                             // With neither member given, the answer is null. When both are given,
                             // "error" wins over "value".
                             AskAnswer answer = Json();
                             if (auto error = args.optional_text("error"))
                                 answer = std::unexpected(*error);
                             else if (const Json* value = args.member("value"))
                                 answer = *value;
                             // A refusal leaves the question open and reports the id back to the
                             // page.
                             if (!asks->answer(*id, call.window_label, std::move(answer)))
                                 return std::unexpected("no open question of this window has the id " + *id);
                             return Json();
                         });
}

namespace {

// Maps a page's folder name to a directory. The first table takes GLib's base directories, and the
// "app…" entries append the identifier, so "appConfig" with identifier "a.b" gives "<user config
// dir>/a.b". "data" and "localData" give the same directory, as do "appData" and "appLocalData".
std::optional<fs::path> known_folder(const AppContext& context, std::string_view name) {
    const fs::path id = context.config.identifier;
    struct Folder {
        std::string_view name;
        fs::path path;
    };
    const Folder folders[] = {
        {"home", g_get_home_dir()},
        {"temp", g_get_tmp_dir()},
        {"data", g_get_user_data_dir()},
        {"localData", g_get_user_data_dir()},
        {"config", g_get_user_config_dir()},
        {"cache", g_get_user_cache_dir()},
        {"appData", fs::path(g_get_user_data_dir()) / id},
        {"appLocalData", fs::path(g_get_user_data_dir()) / id},
        {"appConfig", fs::path(g_get_user_config_dir()) / id},
        {"appCache", fs::path(g_get_user_cache_dir()) / id},
    };
    for (const Folder& folder : folders) {
        if (folder.name == name)
            return folder.path;
    }
    // These come from the user's special directories, which may be unset. An unset one yields
    // nullopt, which the caller reports as an unknown path.
    const std::pair<std::string_view, GUserDirectory> user_dirs[] = {
        {"desktop", G_USER_DIRECTORY_DESKTOP},   {"document", G_USER_DIRECTORY_DOCUMENTS},
        {"download", G_USER_DIRECTORY_DOWNLOAD}, {"picture", G_USER_DIRECTORY_PICTURES},
        {"audio", G_USER_DIRECTORY_MUSIC},       {"video", G_USER_DIRECTORY_VIDEOS},
    };
    for (const auto& [folder_name, kind] : user_dirs) {
        if (folder_name == name) {
            const char* dir = g_get_user_special_dir(kind);
            if (dir == nullptr)
                return std::nullopt;
            return fs::path(dir);
        }
    }
    return std::nullopt;
}

void register_paths(AppState& state) {
    OperationRegistry& ops = state.operations;
    ops.add("path.basename", RunOn::main_thread, [](OperationCall& call) -> CommandResult {
        auto path = text_arg(call, "path");
        if (!path)
            return std::unexpected(path.error());
        // The suffix is cut only when it is strictly shorter than the name: "b.tar.gz" with ext
        // ".gz" gives "b.tar", but with ext "b.tar.gz" it stays whole. A path ending in '/' has an
        // empty filename.
        std::string base = fs::path(*path).filename().string();
        if (auto ext = ArgReader(call).optional_text("ext");
            ext && !ext->empty() && base.size() > ext->size() && base.ends_with(*ext))
            base.resize(base.size() - ext->size());
        return Json(base);
    });
    ops.add("path.dirname", RunOn::main_thread, [](OperationCall& call) -> CommandResult {
        auto path = text_arg(call, "path");
        if (!path)
            return std::unexpected(path.error());
        // Purely textual: "file" gives "", and "/a/b/" gives "/a/b".
        return Json(fs::path(*path).parent_path().string());
    });
    ops.add("path.extname", RunOn::main_thread, [](OperationCall& call) -> CommandResult {
        auto path = text_arg(call, "path");
        if (!path)
            return std::unexpected(path.error());
        // extension() is empty for a name like ".bashrc", which is refused here. For "a.tar.gz" it
        // is ".gz", and substr drops the dot to return "gz".
        std::string ext = fs::path(*path).extension().string();
        if (ext.empty())
            return std::unexpected("the path has no extension: " + *path);
        return Json(ext.substr(1));
    });
    ops.add("path.is_absolute", RunOn::main_thread, [](OperationCall& call) -> CommandResult {
        auto path = text_arg(call, "path");
        if (!path)
            return std::unexpected(path.error());
        return Json(fs::path(*path).is_absolute());
    });
    ops.add("path.normalize", RunOn::main_thread, [](OperationCall& call) -> CommandResult {
        auto path = text_arg(call, "path");
        if (!path)
            return std::unexpected(path.error());
        // Textual only, with no filesystem access or symlink resolution: "a/./b/../c" becomes
        // "a/c".
        return Json(fs::path(*path).lexically_normal().string());
    });
    ops.add("path.join", RunOn::main_thread, [](OperationCall& call) -> CommandResult {
        auto paths = texts_arg(call, "paths");
        if (!paths)
            return std::unexpected(paths.error());
        // Under operator/=, an absolute part replaces everything before it, so ["a", "/b", "c"]
        // gives "/b/c". An empty list gives "".
        fs::path joined;
        for (const std::string& part : *paths)
            joined /= part;
        return Json(joined.lexically_normal().string());
    });
    ops.add("path.resolve", RunOn::main_thread, [](OperationCall& call) -> CommandResult {
        auto paths = texts_arg(call, "paths");
        if (!paths)
            return std::unexpected(paths.error());
        fs::path joined;
        for (const std::string& part : *paths)
            joined /= part;
        std::error_code error;
        // A relative result is prefixed with the current working directory. The error_code
        // overload keeps a failure as an error answer rather than an exception.
        fs::path absolute = fs::absolute(joined, error);
        if (error)
            return std::unexpected(error.message());
        return Json(absolute.lexically_normal().string());
    });
    const AppContext& context = state.context;
    ops.add("path.resolve_directory", RunOn::main_thread, [&context](OperationCall& call) -> CommandResult {
        auto directory = text_arg(call, "directory");
        if (!directory)
            return std::unexpected(directory.error());
        auto folder = known_folder(context, *directory);
        if (!folder)
            return std::unexpected("unknown path: " + *directory);
        // An absolute "path" replaces the folder entirely under /=.
        if (auto path = ArgReader(call).optional_text("path"))
            *folder /= *path;
        return Json(folder->string());
    });
}

} // namespace

// The order of these calls decides nothing: every name is registered once.
void register_core_operations(AppState& state) {
    register_app(state);
    register_events(state);
    register_paths(state);
    register_ask_operations(state);
    register_window_operations(state.operations, state.context.config.identifier);
    // Images, menus, tray icons, resource handles and web-view queries: the page uses none
    // of them and this system's window has no menus or tray.
    static constexpr std::pair<std::string_view, std::string_view> unsupported_facilities[] = {
        {"images", "image"},        {"menus", "menu"},       {"tray", "tray"},
        {"resources", "resources"}, {"webviews", "webview"},
    };
    // Each allowed permission key of the form "<table>:<rest>" becomes a stub named "<page
    // name>.<rest>". For example, "menus:new" registers "menu.new" and "webviews:x" registers
    // "webview.x". Names with no allowed key get no stub at all.
    for (const auto& [table_name, page_name] : unsupported_facilities) {
        for (const auto& [key, entries] : state.context.permissions.allowed) {
            std::string prefix = std::string(table_name) + ":";
            if (key.starts_with(prefix))
                state.operations.add_unsupported(std::string(page_name) + "." + key.substr(prefix.size()));
        }
    }
}

} // namespace framework
