#include "dev_api/server.hpp"

#include "accounts.hpp"
#include "encoding.hpp"
#include "fault_table.hpp"
#include "framework/semver.hpp"
#include "platform/ascii.hpp"
#include "routes.hpp"
#include "sample_catalogue.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <httplib.h>
#include <sodium.h>
#include <sys/socket.h>
#include <thread>

namespace dev_api {

namespace fs = std::filesystem;

// The sample paths come from macros the build defines, not from any runtime setting.
fs::path sample_data_dir() {
    return ORVIK_DEV_API_SAMPLE_DATA;
}
fs::path built_sample_program() {
    return ORVIK_DEV_API_SAMPLE_PROGRAM;
}
fs::path built_sample_windows_program() {
    return ORVIK_DEV_API_SAMPLE_WINDOWS_PROGRAM;
}

// Points at the sample data and both sample programs; every other field keeps Options' defaults.
Options sample_options() {
    Options options;
    options.data_dir = sample_data_dir();
    options.sample_program = built_sample_program();
    options.sample_windows_program = built_sample_windows_program();
    return options;
}

namespace {

// One answer before it is written: status, type, body and extra headers.
struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    // A null body means nothing is written: send sets only the status and headers.
    SharedBytes body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Compact JSON that keeps non-ASCII text; invalid UTF-8 in a string is replaced instead of
// throwing, so a bad string cannot abort an answer.
Reply json_reply(int status, const Json& json) {
    return {status,
            "application/json",
            std::make_shared<const std::string>(json.dump(-1, ' ', false, Json::error_handler_t::replace)),
            {}};
}

Reply message_reply(int status, const std::string& message) {
    return json_reply(status, {{"message", message}});
}
Reply refusal_reply(const Refusal& refusal) {
    return message_reply(refusal.status, refusal.message);
}
// No body and no content type, as a 204 answer needs.
Reply empty_reply(int status) {
    return {status, "", nullptr, {}};
}
Reply not_found() {
    return message_reply(404, "Not Found");
}

// A Content-Type of application/json, parameters such as a charset allowed. A page of any
// origin may POST text/plain without a preflight; such a body is never read.
bool is_json_media_type(std::string_view type) {
    // Drops the parameters after the first ';' and then any trailing blanks, so "application/json
    // ; charset=utf-8" compares as "application/json".
    type = type.substr(0, type.find(';'));
    while (type.ends_with(' ') || type.ends_with('\t')) {
        type.remove_suffix(1);
    }
    return platform::equals_ignoring_ascii_case(type, "application/json");
}

// The request's JSON body, or the answer that refuses it.
std::expected<Json, Reply> parse_body(const httplib::Request& request) {
    // A missing Content-Type reads as an empty string, fails this check and gets 415 before the
    // body is looked at.
    if (!is_json_media_type(request.get_header_value("Content-Type"))) {
        return std::unexpected(message_reply(415, "The request body must be sent as application/json"));
    }
    // Non-throwing parse: a body that is not JSON comes back discarded instead of raising.
    auto body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
        return std::unexpected(message_reply(400, "The request body is not JSON"));
    }
    return body;
}

// Whether a Host header names this machine: localhost or a loopback address, with or
// without a port. Any other name may be a DNS name that a web page rebound to 127.0.0.1.
bool is_loopback_host(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    // Bracketed IPv6 form such as "[::1]:8080": the name lies between the brackets and the port is
    // whatever follows ']'.
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        name = host.substr(1, close - 1);
        port = host.substr(close + 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon);
    }
    // A port must be ':' followed by a count; "[::1]x" is refused because what follows ']' does
    // not start with ':'.
    if (!port.empty() && (!port.starts_with(':') || !parse_count(port.substr(1)))) {
        return false;
    }
    // Case-insensitive, so "LOCALHOST:3000" passes.
    if (platform::equals_ignoring_ascii_case(name, "localhost")) {
        return true;
    }
    const std::string text(name);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    // An IPv6 address counts only in brackets and only when it is ::1; an unbracketed literal
    // never reaches this check as a whole name.
    return host.starts_with('[') && inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// httplib puts the connection's addresses into the header map under these names; the client never
// sent them, so recording leaves them out.
bool is_pseudo_header(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// The query is the raw text after '?' in the target, undecoded, and stays empty when there is
// none; headers keep their order and any repeats.
RecordedRequest recorded(const httplib::Request& request) {
    RecordedRequest entry{request.method, request.path, {}, {}};
    if (auto mark = request.target.find('?'); mark != std::string::npos) {
        entry.query = request.target.substr(mark + 1);
    }
    for (const auto& [name, value] : request.headers) {
        if (!is_pseudo_header(name)) {
            entry.headers.emplace_back(name, value);
        }
    }
    return entry;
}

// Headers become a JSON object, so of a repeated header name only the last value survives.
Json recorded_json(const RecordedRequest& request) {
    Json headers = Json::object();
    for (const auto& [name, value] : request.headers) {
        headers[name] = value;
    }
    return {
        {"method", request.method}, {"path", request.path}, {"query", request.query}, {"headers", headers}};
}

// Reads a fault as the /__test/faults endpoint takes it (camelCase keys, waits in ms).
std::expected<std::pair<std::string, Fault>, std::string> fault_of(const Json& body) {
    // A missing "path" or a value of the wrong type throws a Json exception, which the catch below
    // turns into a "malformed fault" message.
    try {
        Fault fault;
        const auto path = body.at("path").get<std::string>();
        if (body.contains("status")) {
            fault.status = body["status"].get<int>();
        }
        if (body.contains("body")) {
            fault.body = body["body"].get<std::string>();
        }
        // Keys left out keep Fault's defaults; chunkSize falls back to the default chunk size
        // itself.
        fault.corrupt = body.value("corrupt", false);
        if (body.contains("cutAfter")) {
            fault.cut_after = body["cutAfter"].get<std::size_t>();
        }
        fault.stall = std::chrono::milliseconds(body.value("stallMs", std::int64_t{0}));
        fault.chunk_delay = std::chrono::milliseconds(body.value("chunkDelayMs", std::int64_t{0}));
        fault.chunk_size = body.value("chunkSize", fault.chunk_size);
        if (body.contains("redirectTo")) {
            fault.redirect_to = body["redirectTo"].get<std::string>();
        }
        if (body.contains("listedSha256")) {
            fault.listed_sha256 = body["listedSha256"].get<std::string>();
        }
        if (body.contains("listedSize")) {
            fault.listed_size = body["listedSize"].get<std::uint64_t>();
        }
        if (body.contains("times")) {
            fault.times = body["times"].get<int>();
        }
        // Checked after reading: a chunk size of 0 would make each write in send move the body
        // forward by nothing, and pause takes no negative wait.
        if (fault.chunk_size == 0 || fault.stall.count() < 0 || fault.chunk_delay.count() < 0) {
            return std::unexpected("chunkSize must be positive and waits not negative");
        }
        return std::pair{path, std::move(fault)};
    } catch (const Json::exception& error) {
        return std::unexpected(std::string("malformed fault: ") + error.what());
    }
}

} // namespace

// Everything a running server holds, shared by the listener thread, the handler threads and the
// public Server methods.
struct Server::State {
    // options is declared before accounts, so it is already moved in when its lifetimes and resend
    // interval are read here.
    explicit State(Options given)
        : options(std::move(given)), accounts({.access_token_lifetime = options.access_token_lifetime,
                                               .refresh_token_lifetime = options.refresh_token_lifetime,
                                               .code_resend_interval = options.code_resend_interval}) {}

    Options options;
    // Set by start once the port is known; redirects and launcher package URLs are built on it.
    std::string base_url;
    // Stays 0 until a bind succeeds; start stores -1 when binding to a fixed port fails.
    int port = 0;
    httplib::Server http;
    std::thread thread;

    std::mutex mutex; // guards the catalogue, the covers and the launcher update
    Catalogue catalogue;
    Covers covers;
    std::optional<LauncherUpdate> launcher_update;

    Accounts accounts;
    FaultTable faults;

    // Keeps lines printed by concurrent requests from interleaving on options.out.
    std::mutex out_mutex;
    // wait_mutex and wake let pause sleep until its time passes or the destructor sets stopping.
    std::mutex wait_mutex;
    std::condition_variable wake;
    bool stopping = false;

    // Waits (bounded); false when the server stops meanwhile.
    bool pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(wait_mutex);
        // The wait is capped at Fault::max_wait; wait_for returns true when stopping became true,
        // so the result is true only when the whole wait passed, e.g. a 5 s stall ends early and
        // returns false when the server shuts down.
        return !wake.wait_for(lock, std::min(duration, Fault::max_wait), [this] { return stopping; });
    }

    void print(const std::string& line) {
        // No stream configured: printed lines are dropped.
        if (!options.out) {
            return;
        }
        std::lock_guard lock(out_mutex);
        *options.out << line << std::endl;
    }

    void handle(const httplib::Request& request, httplib::Response& response);
    void add_cors_headers(const httplib::Request& request, httplib::Response& response) const;
    Reply route(const httplib::Request& request);
    Reply route_auth(const Path& path, const httplib::Request& request);
    Reply route_cover(const Path& path, const httplib::Request& request);
    Reply route_projects(const Path& path, const httplib::Request& request);
    Reply route_files(const Path& path, const httplib::Request& request);
    Reply route_launcher(const Path& path, const httplib::Request& request);
    // The test hooks, for tests that drive the server (Options::test_hooks).
    Reply hook_inject_fault(const Path& path, const httplib::Request& request);
    Reply hook_clear_faults(const Path& path, const httplib::Request& request);
    Reply hook_expire_tokens(const Path& path, const httplib::Request& request);
    Reply hook_requests(const Path& path, const httplib::Request& request);
    Reply hook_clear_requests(const Path& path, const httplib::Request& request);
    Reply hook_verification_code(const Path& path, const httplib::Request& request);
    Reply send_code(const Json& body);
    void send(const Reply& reply, const std::optional<Fault>& fault, httplib::Response& response);
    // The catalogue calls this for each listed file so the fault table decides what a manifest or
    // diff shows for that download path; it captures this, so it must not outlive the State.
    [[nodiscard]] ListingOf listing() const {
        return [this](const std::string& download_path, const StoredFile& file) {
            return faults.listing(download_path, file);
        };
    }
};

void Server::State::handle(const httplib::Request& request, httplib::Response& response) {
    // The Host check runs first, so a refused request gets no CORS headers and is never recorded.
    if (!is_loopback_host(request.get_header_value("Host"))) {
        send(message_reply(421, "Misdirected Request"), std::nullopt, response);
        return;
    }
    add_cors_headers(request, response);
    // With the hooks off, a /__test/ path is recorded, faulted and routed like any other and ends
    // in Not Found.
    const bool test_hook = options.test_hooks && request.path.starts_with("/__test/");
    if (!test_hook) {
        faults.record(recorded(request));
    }
    // A preflight answers 204 on any path with the CORS headers already set, and browsers may
    // cache it for 600 seconds.
    if (request.method == "OPTIONS") {
        response.status = 204;
        response.set_header("Access-Control-Max-Age", "600");
        return;
    }
    if (test_hook) {
        send(route(request), std::nullopt, response);
        return;
    }

    // Looked up by the request path, without the query string.
    auto fault = faults.take(request.path);
    // A stall runs before anything else; if the server stops meanwhile, the answer is 503 instead
    // of the real one.
    if (fault && fault->stall.count() > 0 && !pause(fault->stall)) {
        send(message_reply(503, "Server stopping"), std::nullopt, response);
        return;
    }
    // A redirect skips routing; a target starting with '/' is made absolute, e.g. "/api/x" becomes
    // base_url followed by "/api/x".
    if (fault && fault->redirect_to) {
        auto target = *fault->redirect_to;
        Reply redirect = message_reply(302, "Found");
        redirect.headers.emplace_back("Location", target.starts_with("/") ? base_url + target : target);
        send(redirect, std::nullopt, response);
        return;
    }
    // A forced status replaces routing: the real handler never runs, and the body is a message
    // holding that status's reason phrase.
    Reply reply = fault && fault->status ? message_reply(*fault->status, reason_phrase(*fault->status))
                                         : route(request);
    // A fault body replaces whatever body the status or the route produced but keeps its content
    // type.
    if (fault && fault->body) {
        reply.body = std::make_shared<const std::string>(*fault->body);
    }
    // Corruption flips bits of the first byte, so the length stays the same; a missing or empty
    // body becomes "x" instead.
    if (fault && fault->corrupt) {
        std::string changed = reply.body ? *reply.body : std::string();
        if (changed.empty()) {
            changed = "x";
        } else {
            changed[0] = static_cast<char>(changed[0] ^ 0x5a);
        }
        reply.body = std::make_shared<const std::string>(std::move(changed));
    }
    // The fault goes on to send, which applies its cut, chunk delay and chunk size.
    send(reply, fault, response);
}

// No allowed origins means no CORS headers at all. An unlisted or missing Origin gets the first
// allowed origin, which does not match that page's origin, so a browser will not hand it the
// answer; Vary: Origin keeps caches from reusing one origin's answer for another.
void Server::State::add_cors_headers(const httplib::Request& request, httplib::Response& response) const {
    const auto& allowed = options.allowed_origins;
    if (allowed.empty()) {
        return;
    }
    const auto origin = request.get_header_value("Origin");
    const bool listed = std::ranges::find(allowed, origin) != allowed.end();
    response.set_header("Access-Control-Allow-Origin", listed ? origin : allowed.front());
    response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    response.set_header("Vary", "Origin");
}

namespace {

using Handler = Reply (Server::State::*)(const Path&, const httplib::Request&);

// Who may use a route: anyone, a signed-in user (the request's bearer token is checked first), or
// a test when the server was started with its test hooks.
enum class Access { anyone, signed_in, test_hook };

// One route: the path's first segments, how many segments the path has (0: any number from
// the prefix's on), whether only GET and HEAD reach it, who may use it, its handler, and the one
// method it takes where it takes one alone (another route may take the path's other methods).
struct Route {
    std::vector<std::string_view> prefix;
    std::size_t segments;
    bool read_only;
    Access access;
    Handler handler;
    std::string_view method{};
};

bool is_read(const std::string& method) {
    return method == "GET" || method == "HEAD";
}

} // namespace

// The first route whose path matches answers: a method it does not take is "Not Found" for
// anyone's routes and "Method Not Allowed" (after the token check) for signed-in ones. A path
// no route matches is "Not Found", and so is a test hook's when the hooks are off.
Reply Server::State::route(const httplib::Request& request) {
    // Order matters: the first match wins, and the two entries for each test path differ only in
    // their method.
    static const Route routes[] = {
        {{"api", "auth"}, 3, false, Access::anyone, &State::route_auth},
        {{"covers"}, 2, true, Access::anyone, &State::route_cover},
        {{"api", "launcher"}, 0, true, Access::anyone, &State::route_launcher},
        {{"api", "projects"}, 0, true, Access::signed_in, &State::route_projects},
        {{"api", "dl"}, 0, true, Access::signed_in, &State::route_files},
        {{"__test", "faults"}, 2, false, Access::test_hook, &State::hook_inject_fault, "POST"},
        {{"__test", "faults"}, 2, false, Access::test_hook, &State::hook_clear_faults, "DELETE"},
        {{"__test", "expire-tokens"}, 2, false, Access::test_hook, &State::hook_expire_tokens, "POST"},
        {{"__test", "requests"}, 2, false, Access::test_hook, &State::hook_requests, "GET"},
        {{"__test", "requests"}, 2, false, Access::test_hook, &State::hook_clear_requests, "DELETE"},
        {{"__test", "verification-code"}, 2, false, Access::test_hook, &State::hook_verification_code, "GET"},
    };
    const Path path = split_path(request.path);
    for (const Route& route : routes) {
        // Exact segment counts keep handlers' indexing in range: api/auth needs three segments, so
        // route_auth can read path[2].
        if (!path.starts_with(route.prefix) || (route.segments != 0 && path.size() != route.segments))
            continue;
        // With the hooks off, a /__test path stops the search at once and answers Not Found,
        // before its method is checked.
        if (route.access == Access::test_hook && !options.test_hooks)
            break;
        // A route that takes one method lets the next entry for the same path try; if none takes
        // it, e.g. PUT /__test/faults, the loop ends in Not Found.
        if (!route.method.empty() && route.method != request.method)
            continue;
        if (route.access == Access::test_hook)
            return (this->*route.handler)(path, request);
        // read_only routes take only GET and HEAD; the others accept any method and check it
        // themselves.
        const bool method_taken = !route.read_only || is_read(request.method);
        if (route.access == Access::anyone) {
            // A POST to /covers/x stops here and answers Not Found rather than 405.
            if (!method_taken)
                break;
            return (this->*route.handler)(path, request);
        }
        // The token is checked before the method, so an unauthenticated PUT to /api/projects gets
        // the refusal, not 405, and the refusal carries WWW-Authenticate: Bearer.
        if (auto user = accounts.authorize(request.get_header_value("Authorization")); !user) {
            Reply refused = refusal_reply(user.error());
            refused.headers.emplace_back("WWW-Authenticate", "Bearer");
            return refused;
        }
        if (!method_taken)
            return message_reply(405, "Method Not Allowed");
        return (this->*route.handler)(path, request);
    }
    return not_found();
}

Reply Server::State::route_cover(const Path&, const httplib::Request& request) {
    std::lock_guard lock(mutex);
    // Covers are keyed by the whole request path, and each answer gets its own new string of the
    // bytes.
    auto cover = covers.find(request.path);
    if (cover == covers.end()) {
        return not_found();
    }
    return {200, cover->second.content_type, std::make_shared<const std::string>(cover->second.bytes), {}};
}

// /api/auth/<action>: each action answers one method; another method or action is "Not Found".
// Changing the password needs a signed-in user; the others are open.
Reply Server::State::route_auth(const Path& path, const httplib::Request& request) {
    using Open = Answer<Json> (Accounts::*)(const Json&);
    // One auth action: its path segment, the only method it takes, and the Accounts member it
    // calls.
    struct Action {
        std::string_view name;
        std::string_view method;
        Open open; // none: changing the password
    };
    static constexpr Action actions[] = {
        {"send-code", "POST", nullptr},      {"register", "POST", &Accounts::register_user},
        {"login", "POST", &Accounts::login}, {"refresh", "POST", &Accounts::refresh},
        {"password", "PUT", nullptr},
    };
    // Safe: the route table sends only three-segment paths here.
    const std::string& name = path[2];
    const auto* action = std::ranges::find_if(actions, [&](const Action& a) { return a.name == name; });
    // A wrong method is Not Found here too, not 405, the same as an unknown action.
    if (action == std::end(actions) || action->method != request.method) {
        return not_found();
    }
    std::optional<Session> user;
    // Only the password change needs a session, checked before the body is parsed, so a bad token
    // is answered before a bad body.
    if (name == "password") {
        auto authorized = accounts.authorize(request.get_header_value("Authorization"));
        if (!authorized) {
            return refusal_reply(authorized.error());
        }
        user = *authorized;
    }
    auto body = parse_body(request);
    if (!body) {
        return body.error();
    }
    // Actions with a member call it directly; send-code and password, which have none, are handled
    // below.
    if (action->open != nullptr) {
        auto answer = (accounts.*action->open)(*body);
        return answer ? json_reply(200, *answer) : refusal_reply(answer.error());
    }
    if (name == "send-code") {
        return send_code(*body);
    }
    // Only "password" reaches here, and user was set for it above.
    auto changed = accounts.change_password(*user, *body);
    return changed ? message_reply(200, "Password updated") : refusal_reply(changed.error());
}

Reply Server::State::send_code(const Json& body) {
    // On success the code goes to options.out, not into the answer; tests can read it through the
    // verification-code hook or Server::verification_code.
    auto code = accounts.send_code(body);
    if (!code) {
        return refusal_reply(code.error());
    }
    print("Verification code for " + body.at("email").get<std::string>() + ": " + *code);
    return message_reply(200, "Verification code sent");
}

Reply Server::State::route_projects(const Path& path, const httplib::Request& request) {
    std::lock_guard lock(mutex);
    if (path.size() == 2) {
        std::optional<std::size_t> limit;
        // pageSize must parse to a positive count; a missing, zero or unparsable value lists
        // without a limit.
        if (auto size = parse_count(request.get_param_value("pageSize")); size && *size > 0) {
            limit = *size;
        }
        return json_reply(200, catalogue.projects_json(limit));
    }
    if (path.size() == 3) {
        // A single project looked up by the path's third segment.
        if (auto project = catalogue.project_json(path[2])) {
            return json_reply(200, *project);
        }
        return message_reply(404, "Project not found");
    }
    return not_found();
}

// /api/dl/<slug>/versions/<version>/manifest, …/download/<path>, …/diff/<older version>
Reply Server::State::route_files(const Path& path, const httplib::Request&) {
    // Checked before taking the lock: a shorter path, or one whose fourth segment is not
    // "versions", is Not Found.
    if (path.size() < 6 || path[3] != "versions") {
        return not_found();
    }
    const auto& slug = path[2];
    const auto& version = path[4];
    const auto& kind = path[5];
    std::lock_guard lock(mutex);
    // manifest and diff both take listing(), so faults on download paths can change what they
    // list.
    if (kind == "manifest" && path.size() == 6) {
        if (auto manifest = catalogue.manifest_json(slug, version, listing())) {
            return json_reply(200, *manifest);
        }
        return message_reply(404, "Version not found");
    }
    if (kind == "diff" && path.size() == 7) {
        if (auto diff = catalogue.diff_json(slug, version, path[6], listing())) {
            return json_reply(200, *diff);
        }
        return message_reply(404, "No diff for these versions");
    }
    // download takes every segment from the seventh on, so files in subfolders resolve.
    if (kind == "download" && path.size() > 6) {
        if (const auto* file = catalogue.find_file(slug, version, path.rest(6))) {
            // The stored bytes become the body directly, with a generic binary type.
            return {200, "application/octet-stream", file->bytes, {}};
        }
        return message_reply(404, "File not found");
    }
    return not_found();
}

// /api/launcher/update/<target>/<arch>/<current version>, /api/launcher/packages/<version>
Reply Server::State::route_launcher(const Path& path, const httplib::Request&) {
    std::lock_guard lock(mutex);
    if (path.size() == 6 && path[2] == "update") {
        // The client's version must parse, else 400 even when no update is offered.
        const auto current = framework::SemVer::parse(path[5]);
        if (!current) {
            return message_reply(400, "Invalid version: " + path[5]);
        }
        // No offer, or one for another target or arch: 204 with no body means there is no update.
        if (!launcher_update || launcher_update->target != path[3] || launcher_update->arch != path[4]) {
            return empty_reply(204);
        }
        auto offered = framework::SemVer::parse(launcher_update->version);
        // An offer is made only when is_newer holds for it against the client's version; an
        // offered version that does not parse also gives 204.
        if (!offered || !framework::is_newer(*offered, *current)) {
            return empty_reply(204);
        }
        // The URL points back at the packages route below, and the signature is sent
        // base64-encoded.
        return json_reply(200, {{"version", launcher_update->version},
                                {"notes", launcher_update->notes},
                                {"pub_date", launcher_update->pub_date},
                                {"url", base_url + "/api/launcher/packages/" + launcher_update->version},
                                {"signature", base64(launcher_update->signature)}});
    }
    // Only the version currently offered can be fetched; once withdrawn or replaced, its package
    // path is Not Found.
    if (path.size() == 4 && path[2] == "packages" && launcher_update && launcher_update->version == path[3]) {
        return {200,
                "application/octet-stream",
                std::make_shared<const std::string>(launcher_update->package),
                {}};
    }
    return not_found();
}

Reply Server::State::hook_inject_fault(const Path&, const httplib::Request& request) {
    // Takes the JSON that fault_of reads: 415 for a wrong Content-Type, 400 for a body that is not
    // JSON or a malformed fault, 204 once injected.
    auto body = parse_body(request);
    if (!body) {
        return body.error();
    }
    auto fault = fault_of(*body);
    if (!fault) {
        return message_reply(400, fault.error());
    }
    faults.inject(fault->first, std::move(fault->second));
    return empty_reply(204);
}

Reply Server::State::hook_clear_faults(const Path&, const httplib::Request&) {
    faults.clear();
    return empty_reply(204);
}

Reply Server::State::hook_expire_tokens(const Path&, const httplib::Request&) {
    accounts.expire_access_tokens();
    return empty_reply(204);
}

Reply Server::State::hook_requests(const Path&, const httplib::Request&) {
    // Test-hook requests are never recorded, so this listing does not include itself.
    Json list = Json::array();
    for (const auto& entry : faults.requests()) {
        list.push_back(recorded_json(entry));
    }
    return json_reply(200, {{"requests", std::move(list)}});
}

Reply Server::State::hook_clear_requests(const Path&, const httplib::Request&) {
    faults.clear_requests();
    return empty_reply(204);
}

Reply Server::State::hook_verification_code(const Path&, const httplib::Request& request) {
    // The address comes from the query string; one with no code gives 404.
    if (auto code = accounts.code_for(request.get_param_value("email"))) {
        return json_reply(200, {{"code", *code}});
    }
    return message_reply(404, "No code was sent to this address");
}

// Writes the answer; the body goes through a provider so that a fault can slow it down or
// cut the connection after some bytes while the head announces the full length.
void Server::State::send(const Reply& reply, const std::optional<Fault>& fault, httplib::Response& response) {
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
        response.set_header(name, value);
    }
    // No body, as from empty_reply: only the status and headers go out, with no content type.
    if (!reply.body) {
        return;
    }
    if (reply.body->empty()) {
        // A content provider of length 0 sends no Content-Length, and the client would wait
        // for a close that a kept connection never brings.
        response.set_content(std::string(), reply.content_type);
        return;
    }
    // Without a fault, a default Fault shapes the stream.
    const Fault shape = fault.value_or(Fault{});
    // The provider holds its own shared pointer, so the bytes stay alive while httplib streams
    // them after this call returns.
    auto body = reply.body;
    response.set_content_provider(
        body->size(), reply.content_type,
        [this, body, shape](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // With cutAfter 100 and chunkSize 64, calls write 64 bytes, then 36 (capped by
            // cut_after - offset), and at offset 100 return false, while Content-Length still
            // names the full size.
            if (shape.cut_after && offset >= *shape.cut_after) {
                return false; // closes the connection mid-body
            }
            // A stop during the delay aborts the body.
            if (shape.chunk_delay.count() > 0 && !pause(shape.chunk_delay)) {
                return false;
            }
            std::size_t count = std::min(length, shape.chunk_size);
            if (shape.cut_after) {
                count = std::min(count, *shape.cut_after - offset);
            }
            return sink.write(body->data() + offset, count);
        });
}

Server::Server(std::unique_ptr<State> state) : m_state(std::move(state)) {}

std::expected<std::unique_ptr<Server>, std::string> Server::start(Options options) {
    // libsodium must be set up before anything here calls it; a negative result means it failed.
    if (sodium_init() < 0) {
        return std::unexpected("libsodium cannot start");
    }
    // Empty program paths fall back to the built sample programs.
    if (options.sample_program.empty()) {
        options.sample_program = built_sample_program();
    }
    if (options.sample_windows_program.empty()) {
        options.sample_windows_program = built_sample_windows_program();
    }
    // State lives on the heap so the reference s, captured by the handler and the listener thread,
    // stays valid when the pointer moves into Server.
    auto state = std::make_unique<State>(std::move(options));
    auto& s = *state;
    // An empty data_dir starts with an empty catalogue.
    if (!s.options.data_dir.empty()) {
        if (auto loaded = load_catalogue(s.options.data_dir,
                                         {s.options.sample_program, s.options.sample_windows_program},
                                         s.catalogue, s.covers);
            !loaded) {
            return std::unexpected(loaded.error());
        }
    }
    // The demo account is added only when an email is given; a failure to add it aborts start.
    if (!s.options.demo_email.empty()) {
        if (auto added =
                s.accounts.add_user(s.options.demo_username, s.options.demo_email, s.options.demo_password);
            !added) {
            return std::unexpected(added.error().message);
        }
    }

    // Stalled answers hold a thread each; enough threads keep the others answering.
    s.http.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // One kept-alive connection may carry up to 1000 requests.
    s.http.set_keep_alive_max_count(1000);
    // Answers go out at once: without this, a small body written after its head waits for the
    // client's delayed acknowledgement (about 40 ms per request on a kept-alive connection).
    // Accepted sockets take the setting from the listening one.
    s.http.set_tcp_nodelay(true);
    // Routing is done in handle, so one catch-all handler serves every method and path registered
    // below.
    auto handler = [&s](const httplib::Request& request, httplib::Response& response) {
        s.handle(request, response);
    };
    s.http.Get(".*", handler);
    s.http.Post(".*", handler);
    s.http.Put(".*", handler);
    s.http.Delete(".*", handler);
    s.http.Options(".*", handler);
    s.http.Patch(".*", handler);

    // The port is this server's alone: the library's default would share it with another server
    // already listening there (SO_REUSEPORT), which then gets half of the connections.
    s.http.set_socket_options([](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const std::string host = "127.0.0.1";
    const std::string address = host + ":" + std::to_string(s.options.port);
    // errno is cleared so a failed bind can be told apart as EADDRINUSE; bind_to_any_port returns
    // a negative value on failure.
    errno = 0;
    if (s.options.port == 0) {
        s.port = s.http.bind_to_any_port(host);
    } else if (s.http.bind_to_port(host, s.options.port)) {
        s.port = s.options.port;
    } else {
        s.port = -1;
    }
    // Both checks use s.port <= 0, which covers the -1 set above and a failed bind to any port.
    if (s.port <= 0 && errno == EADDRINUSE) {
        return std::unexpected("cannot listen on " + address + ": the port is taken by another program");
    }
    if (s.port <= 0) {
        return std::unexpected("cannot listen on " + address);
    }
    s.base_url = "http://" + host + ":" + std::to_string(s.port);
    // listen_after_bind blocks in the new thread; start polls is_running for up to about 2 seconds
    // (1000 × 2 ms) and returns even if it never reports running.
    s.thread = std::thread([&s] { s.http.listen_after_bind(); });
    for (int i = 0; i < 1000 && !s.http.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::unique_ptr<Server>(new Server(std::move(state)));
}

// stopping is set under wait_mutex before the notify, so a pause about to wait still sees it;
// stalled handlers then return, stop ends the listener and the join waits for its thread.
Server::~Server() {
    {
        std::lock_guard lock(m_state->wait_mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    m_state->http.stop();
    if (m_state->thread.joinable()) {
        m_state->thread.join();
    }
}

const std::string& Server::base_url() const {
    return m_state->base_url;
}
int Server::port() const {
    return m_state->port;
}
const fs::path& Server::data_dir() const {
    return m_state->options.data_dir;
}

// Catalogue changes take the same mutex as the handlers, so they may run while the server answers.
void Server::add_project(CatalogProject project) {
    std::lock_guard lock(m_state->mutex);
    m_state->catalogue.add_project(std::move(project));
}

std::expected<void, std::string> Server::put_version(const std::string& slug, const std::string& version,
                                                     Files files, std::string changelog) {
    std::lock_guard lock(m_state->mutex);
    return m_state->catalogue.put_version(slug, version, std::move(files), std::move(changelog));
}

void Server::offer_diff(const std::string& slug, const std::string& from, const std::string& to) {
    std::lock_guard lock(m_state->mutex);
    m_state->catalogue.offer_diff(slug, from, to);
}

// Faults and recorded requests go straight to the fault table, without taking State::mutex.
void Server::inject(const std::string& path, Fault fault) {
    m_state->faults.inject(path, std::move(fault));
}
void Server::clear_faults() {
    m_state->faults.clear();
}
void Server::expire_access_tokens() {
    m_state->accounts.expire_access_tokens();
}
std::vector<RecordedRequest> Server::requests() const {
    return m_state->faults.requests();
}
void Server::clear_requests() {
    m_state->faults.clear_requests();
}

std::optional<std::string> Server::verification_code(const std::string& email) const {
    return m_state->accounts.code_for(email);
}

std::expected<Tokens, std::string> Server::sign_in(const std::string& email, const std::string& password) {
    // Signs in through the same Accounts::login the HTTP route uses, reading the pair from its
    // camelCase keys.
    auto answer = m_state->accounts.login({{"email", email}, {"password", password}});
    if (!answer) {
        return std::unexpected(answer.error().message);
    }
    return Tokens{answer->at("accessToken").get<std::string>(),
                  answer->at("refreshToken").get<std::string>()};
}

std::string Server::demo_access_token() {
    auto tokens = sign_in(m_state->options.demo_email, m_state->options.demo_password);
    // An empty string when the demo sign-in fails.
    return tokens ? tokens->access_token : std::string();
}

void Server::offer_launcher_update(LauncherUpdate update) {
    std::lock_guard lock(m_state->mutex);
    // Replaces any earlier offer; the next update request sees the new one.
    m_state->launcher_update = std::move(update);
}

void Server::withdraw_launcher_update() {
    std::lock_guard lock(m_state->mutex);
    m_state->launcher_update.reset();
}

} // namespace dev_api
