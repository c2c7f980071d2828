#pragma once

// The HTTP client (libcurl): requests, bounded bodies, and the texts of failed exchanges.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A failed HTTP exchange. Its text is a phrase for the kind of failure followed, where the
// error carries one, by " for url (URL)"; the underlying cause is never part of the text.
struct HttpError {
    enum class Kind {
        Builder,        // the request could not be built: a bad URL, a header value with a control character
        Request,        // no response: connection, TLS, sending or receiving the head failed
        Redirect,       // too many redirects, or a redirect that could not be followed
        NotHttp,        // what the server answered is not an HTTP response (no status line)
        Body,           // the body was cut off or could not be read
        Decode,         // the body was read but is not the document the caller expected
        ConnectTimeout, // no connection within the client's connect timeout
        Stalled,        // nothing received for the client's stall timeout
        TooLarge,       // the body is longer than the reader's limit
    };

    Kind kind;
    std::string url;         // empty when the error carries no URL
    std::uint64_t limit = 0; // seconds for the timeouts, bytes for TooLarge

    [[nodiscard]] std::string text() const;

    [[nodiscard]] static HttpError decode() { return {Kind::Decode, {}}; }
};

struct HttpHeader {
    std::string name;
    std::string value;
};

// Time limits of a client. A transfer that is merely slow goes on: only one that receives nothing
// (less than 1 byte per second on average) for `stall_timeout` fails.
struct HttpClientOptions {
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds stall_timeout{60};
};

// The most a document body (a JSON answer read whole into memory) may hold.
inline constexpr std::uint64_t document_body_limit = std::uint64_t{64} << 20;
inline constexpr std::uint64_t no_body_limit = UINT64_MAX;

// The standard reason phrase of an HTTP status code ("Not Found"), or empty for a code without one.
[[nodiscard]] std::string_view reason_phrase(int code);

// "404 Not Found": the code, a blank and its standard reason phrase, or "<unknown status code>".
[[nodiscard]] std::string http_status_text(int code);

// Parses `text` the way the URL Standard does for http and https URLs: surrounding blanks and
// control characters are dropped, tabs and line breaks removed, what a URL cannot hold (spaces,
// quotes, non-ASCII bytes...) percent-encoded, "\" read as "/" before the query, dot segments
// resolved. "/", "?" and "#" keep their meaning. None when it is not an http(s) URL.
[[nodiscard]] std::optional<std::string> parse_http_url(std::string_view text);

class HttpClient;

// The response to one request, available once its head has arrived. The body has not been
// read yet: read it with `read_body` (streamed) or `read_text` (collected), or drop the
// response to abandon it. A response must be done with before its client sends the next request.
class HttpResponse {
  public:
    HttpResponse(HttpResponse&& other) noexcept;
    HttpResponse& operator=(HttpResponse&& other) noexcept;
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;
    ~HttpResponse();

    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] bool is_success() const { return m_status >= 200 && m_status <= 299; }
    // The URL the response came from, after redirects.
    [[nodiscard]] const std::string& url() const { return m_url; }
    [[nodiscard]] const std::vector<HttpHeader>& headers() const { return m_headers; }
    // The first header of that name (letter case ignored).
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
    [[nodiscard]] std::optional<std::uint64_t> content_length() const;

    // Receives each piece of the body as it arrives; returning false stops the transfer.
    using BodySink = std::function<bool(std::span<const char> chunk)>;
    enum class BodyEnd { Complete, StoppedBySink };

    // Streams the whole body to `sink`. A body cut off or unreadable is a Body error; one that
    // receives nothing for the stall timeout is Stalled. A body longer than `limit` is TooLarge:
    // refused before any byte when its Content-Length says so, else as soon as it passes the
    // limit (the piece that passes it is not handed to `sink`).
    [[nodiscard]] std::expected<BodyEnd, HttpError> read_body(const BodySink& sink,
                                                              std::uint64_t limit = no_body_limit);
    // Collects the whole body in memory, at most `limit` bytes of it.
    [[nodiscard]] std::expected<std::string, HttpError> read_text(std::uint64_t limit = document_body_limit);

  private:
    friend class HttpClient;
    struct Transfer;
    HttpResponse(Transfer* transfer, int status, std::string url, std::vector<HttpHeader> headers)
        : m_transfer(transfer), m_status(status), m_url(std::move(url)), m_headers(std::move(headers)) {}

    Transfer* m_transfer; // owned by the client; null once the body is read or abandoned
    int m_status;
    std::string m_url;
    std::vector<HttpHeader> m_headers;
};

// An HTTP client for one command call, reused for all of that call's requests so that its
// connections are kept alive between them. Defaults: connecting times out after 30 s and a
// transfer that receives nothing for 60 s fails (HttpClientOptions), redirects followed up to
// 10 times, idle connections kept 90 s, TCP keep-alive every 15 s, TLS through the system's
// CA store, proxy environment variables honoured, "Accept: */*", no content encoding asked
// for or decoded (a body is the bytes exactly as served). Use it from one thread at a time.
class HttpClient {
  public:
    explicit HttpClient(HttpClientOptions options = {});
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();

    // Sends a GET with `headers` added and waits for the response head.
    [[nodiscard]] std::expected<HttpResponse, HttpError> get(std::string_view url,
                                                             std::span<const HttpHeader> headers = {});

  private:
    HttpClientOptions m_options;
    std::unique_ptr<HttpResponse::Transfer> m_transfer;
};

} // namespace platform
