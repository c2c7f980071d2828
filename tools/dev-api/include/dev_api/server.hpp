#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// A local stand-in for the Orvik API server: accounts and tokens, the catalogue with its
// covers, project files (manifest, download, diff), the launcher-update endpoint, and fault
// injection for tests. It listens on 127.0.0.1 only, answers only requests whose Host is a
// loopback address or localhost (421 otherwise), and reads request bodies only when they are
// sent as application/json (415 otherwise).
namespace dev_api {

// One file of a project version: its path inside the version folder and its bytes.
struct File {
    std::string path{};
    std::string bytes{};
};
using Files = std::vector<File>;

// One project of the catalogue as GET /api/projects lists it. Absent optionals leave the
// member out of the JSON answer.
struct CatalogProject {
    std::string slug{};
    std::string name{};
    std::optional<std::string> description{};
    std::string category{};
    std::optional<std::string> cover_image_url{};
    std::string updated_at{}; // ISO 8601, for example "2026-01-31T12:00:00Z"
};

// What the server does to the requests of one path (the decoded request path, without the
// query). A fault with only `listed_sha256` or `listed_size` changes what the manifest and
// the diffs say about the file downloaded under that path, and never a request.
struct Fault {
    std::optional<int> status{};              // answer this status (a JSON {message} unless `body` is set)
    std::optional<std::string> body{};        // serve these bytes instead of the real ones
    bool corrupt = false;                     // serve the real bytes with one byte changed
    std::optional<std::size_t> cut_after{};   // announce the full length, close after this many bytes
    std::chrono::milliseconds stall{0};       // wait before the answer's head is sent
    std::chrono::milliseconds chunk_delay{0}; // slow body: wait before each chunk of `chunk_size`
    std::size_t chunk_size = 64 * 1024;
    std::optional<std::string> redirect_to{};   // answer 302 to this path (or absolute URL)
    std::optional<std::string> listed_sha256{}; // the digest that manifests and diffs list
    std::optional<std::uint64_t> listed_size{}; // the size that manifests and diffs list
    std::optional<int> times{};                 // how many requests it applies to; none: all of them

    // Every wait is bounded by this, and ends at once when the server stops.
    static constexpr std::chrono::milliseconds max_wait{60'000};
};

struct RecordedRequest {
    std::string method{};
    std::string path{};  // decoded, without the query
    std::string query{}; // as sent, without the "?"
    std::vector<std::pair<std::string, std::string>> headers{};

    // The first value of a header, compared without regard to case; none when absent.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct Tokens {
    std::string access_token{};
    std::string refresh_token{};
};

// A newer launcher that the update endpoint offers. `signature` is the text of the
// package's minisign signature file; the endpoint sends it base64-encoded.
struct LauncherUpdate {
    std::string version{};
    std::string notes{};
    std::string pub_date{}; // RFC 3339
    std::string package{};
    std::string signature{};
    std::string target = "linux";
    std::string arch = "x86_64";
};

struct Options {
    int port = 0; // 0: an ephemeral port
    // The folder holding catalogue.json and covers/; empty: start with an empty catalogue.
    std::filesystem::path data_dir;
    // The tiny program that the sample catalogue ships inside an archive.
    std::filesystem::path sample_program;
    // Its Windows build (a PE image), shipped the same way for a launcher that runs it through Wine.
    std::filesystem::path sample_windows_program;
    std::chrono::milliseconds access_token_lifetime{std::chrono::minutes(15)};
    // A refresh token works once, and only this long after it was issued.
    std::chrono::milliseconds refresh_token_lifetime{std::chrono::days(30)};
    // How soon another verification code may be sent to the same address.
    std::chrono::milliseconds code_resend_interval{std::chrono::seconds(30)};
    std::string demo_username = "demo";
    std::string demo_email = "demo@orvik.test";
    std::string demo_password = "orvik-demo";
    // Origins that may read answers from a page (CORS); the first is sent to any other origin.
    std::vector<std::string> allowed_origins = {"orvik://localhost"};
    // Serve the /__test/ endpoints (fault injection, request log, verification codes).
    bool test_hooks = true;
    // Where the server prints what it would otherwise send by e-mail; none: nowhere.
    std::ostream* out = nullptr;
};

// The committed sample catalogue and the sample program built with this library.
[[nodiscard]] std::filesystem::path sample_data_dir();
[[nodiscard]] std::filesystem::path built_sample_program();
[[nodiscard]] std::filesystem::path built_sample_windows_program();

// Options for the sample catalogue: what the demo runs and what journey tests start.
[[nodiscard]] Options sample_options();

class Server {
  public:
    // Loads the catalogue, binds 127.0.0.1 and starts serving on a thread of its own.
    [[nodiscard]] static std::expected<std::unique_ptr<Server>, std::string> start(Options options = {});
    ~Server(); // stops serving and ends every wait
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    [[nodiscard]] const std::string& base_url() const; // "http://127.0.0.1:PORT"
    [[nodiscard]] int port() const;
    [[nodiscard]] const std::filesystem::path& data_dir() const;

    // Catalogue and files. A version's files are listed in the manifest in the given order;
    // the latest version of a project is the one put last.
    void add_project(CatalogProject project);
    [[nodiscard]] std::expected<void, std::string>
    put_version(const std::string& slug, const std::string& version, Files files, std::string changelog = {});
    // Offers a diff from `from` to `to` (asked under `to`); other pairs answer 404.
    void offer_diff(const std::string& slug, const std::string& from, const std::string& to);

    // Fault injection.
    void inject(const std::string& path, Fault fault);
    void clear_faults();
    void expire_access_tokens();

    // Every request except those to /__test/, in the order they arrived.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    void clear_requests();

    // Accounts.
    [[nodiscard]] std::optional<std::string> verification_code(const std::string& email) const;
    [[nodiscard]] std::expected<Tokens, std::string> sign_in(const std::string& email,
                                                             const std::string& password);
    [[nodiscard]] std::string demo_access_token(); // signs the demo account in

    // Launcher updates: none offered until this is called.
    void offer_launcher_update(LauncherUpdate update);
    void withdraw_launcher_update();

    struct State;

  private:
    explicit Server(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace dev_api
