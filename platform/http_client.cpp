/*
 * Fetches http and https URLs with libcurl, one transfer at a time per client. HttpClient::get
 * parses the URL, configures the client's reusable easy handle and drives its multi handle only
 * until the final response head has arrived. At that point the body callback pauses curl, so the
 * returned HttpResponse holds status and headers while the body waits. read_body or read_text then
 * resumes the same Transfer with a sink, drives it to its end and enforces a size limit. Each
 * failure becomes an HttpError whose text() names its kind, its limit and the URL.
 */
#include "platform/http_client.hpp"

#include "platform/ascii.hpp"

#include <algorithm>
#include <charconv>
#include <curl/curl.h>
#include <mutex>
#include <utility>

namespace platform {

namespace {

// curl's receive buffer: large enough that per-read costs vanish next to the bytes, small enough
// that memory stays bounded whatever the body's size. curl still hands the body to the sink in
// pieces of at most 16 KiB (CURL_MAX_WRITE_SIZE).
constexpr long body_buffer_size = 256 * 1024;

// Runs curl_global_init once per process, however many clients are made; call_once also keeps
// concurrent first constructions from racing.
void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header value may hold visible characters, blanks, tabs and bytes above 0x7F.
bool is_valid_header_value(std::string_view value) {
    // Rejects every control byte except tab, and DEL; a CR or LF would end the header line handed
    // to curl and start another one.
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

// Only letters, digits and the listed punctuation may appear, so an empty name, a colon or a blank
// fails; for example "X Y" is refused.
bool is_valid_header_name(std::string_view name) {
    if (name.empty())
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return is_ascii_alphanumeric(c) ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

bool is_followed_redirect(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Header lines arrive from curl with their CRLF, so only the tail also drops CR and LF; " gzip
// \r\n" gives "gzip".
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// "64 MiB", "1 GiB", or the plain count of bytes when it is no whole number of either unit.
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    // GiB is tested first because every GiB multiple is also a MiB multiple: 1 << 30 reads "1
    // GiB", while 1572864 (1.5 MiB) reads "1572864 bytes".
    if (bytes >= gib && bytes % gib == 0)
        return std::to_string(bytes / gib) + " GiB";
    if (bytes >= mib && bytes % mib == 0)
        return std::to_string(bytes / mib) + " MiB";
    return std::to_string(bytes) + " bytes";
}

} // namespace

// Body and Decode errors return their phrase alone; the other kinds append the URL when one is
// set. limit counts seconds for the two time-outs and bytes for TooLarge.
std::string HttpError::text() const {
    std::string phrase;
    switch (kind) {
    case Kind::Builder:
        phrase = "builder error";
        break;
    case Kind::Request:
        phrase = "error sending request";
        break;
    case Kind::Redirect:
        phrase = "error following redirect";
        break;
    case Kind::NotHttp:
        phrase = "invalid HTTP response";
        break;
    case Kind::Body:
        return "request or response body error";
    case Kind::Decode:
        return "error decoding response body";
    case Kind::ConnectTimeout:
        phrase = "timed out connecting after " + std::to_string(limit) + " s";
        break;
    case Kind::Stalled:
        phrase = "timed out: nothing received for " + std::to_string(limit) + " s";
        break;
    case Kind::TooLarge:
        phrase = "response body larger than " + size_text(limit);
        break;
    }
    if (url.empty())
        return phrase;
    return phrase + " for url (" + url + ")";
}

// The state of the client's one transfer at a time: the curl handles (the multi handle keeps
// the connection cache, so connections are reused from one request to the next) and what the
// callbacks have seen of the current response.
struct HttpResponse::Transfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* request_headers = nullptr;
    HttpClientOptions options;
    // curl writes its message for a failed transfer here once CURLOPT_ERRORBUFFER points at it;
    // timeout_error reads it to tell a stall from a slow connect.
    char error_text[CURL_ERROR_SIZE] = {};

    bool attached = false; // the easy handle is in the multi handle
    // Set once the final head is complete or a body byte arrives; get drives the transfer until it
    // holds.
    bool head_done = false;
    bool finished = false;
    CURLcode result = CURLE_OK;

    std::vector<HttpHeader> head_headers; // of the head being received
    bool head_has_location = false;
    // Points at read_body's local counting sink only while read_body runs; while it is null, body
    // data pauses the transfer.
    const BodySink* sink = nullptr;
    bool stopped_by_sink = false;

    // multi or easy may be null if curl cannot create them; get checks both before using either.
    Transfer() {
        ensure_curl_initialised();
        multi = curl_multi_init();
        easy = curl_easy_init();
    }
    ~Transfer() {
        detach();
        curl_slist_free_all(request_headers);
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Ends the current transfer; a transfer that has not finished closes its connection.
    void detach() {
        if (attached)
            curl_multi_remove_handle(multi, easy);
        attached = false;
        // Clearing the sink keeps a later callback from calling a sink that has gone out of scope.
        sink = nullptr;
    }

    // curl calls this once per header line of every head, including 1xx heads and followed
    // redirects; returning anything but the full size would abort the transfer.
    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        // A status line starts a new head, so the headers of earlier heads in a redirect chain are
        // discarded.
        if (line.starts_with("HTTP/")) {
            self->head_headers.clear();
            self->head_has_location = false;
        } else if (line == "\r\n" || line == "\n") {
            self->on_head_end();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view name = trim_blanks(line.substr(0, colon));
            std::string_view value = trim_blanks(line.substr(colon + 1));
            if (equals_ignoring_ascii_case(name, "location"))
                self->head_has_location = true;
            self->head_headers.push_back({std::string(name), std::string(value)});
        }
        return size * count;
    }

    // A head is final unless it is informational, a proxy's answer to CONNECT (no response code
    // yet) or a redirect that curl goes on to follow.
    void on_head_end() {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        if (code == 0 || (code >= 100 && code < 200))
            return;
        // A redirect code without a Location cannot be followed, so that head is the final
        // response.
        if (is_followed_redirect(code) && head_has_location)
            return;
        head_done = true;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        // Any body byte means the final head is over, even if on_head_end did not mark it.
        self->head_done = true;
        if (self->sink == nullptr)
            return CURL_WRITEFUNC_PAUSE; // kept by curl until the body is asked for
        if (!(*self->sink)(std::span<const char>(data, size * count))) {
            self->stopped_by_sink = true;
            // Returning less than was offered makes curl end the transfer with a write error;
            // stopped_by_sink records that the sink chose this.
            return 0;
        }
        return size * count;
    }

    // Runs the transfer until `done` holds or the transfer has finished.
    template <class Done>
    void drive(Done done) {
        while (!done() && !finished) {
            int running = 0;
            // A failure of the multi handle has no per-transfer code, so it is recorded as a
            // receive error.
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                finish(CURLE_RECV_ERROR);
                return;
            }
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    finish(message->data.result);
            }
            if (done() || finished)
                return;
            // Waits up to 1000 ms for socket activity, so done and curl's own time-outs are
            // rechecked at least once a second.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }

    void finish(CURLcode code) {
        finished = true;
        result = code;
    }

    // A time-out of the current transfer: still connecting, or connected and receiving nothing.
    [[nodiscard]] HttpError timeout_error(std::string url) const {
        // curl words a failure of its low-speed limit this way; any other time-out is taken as the
        // connect time-out, and the reported limit is that option's seconds.
        if (std::string_view(error_text).starts_with("Operation too slow"))
            return {HttpError::Kind::Stalled, std::move(url),
                    static_cast<std::uint64_t>(options.stall_timeout.count())};
        return {HttpError::Kind::ConnectTimeout, std::move(url),
                static_cast<std::uint64_t>(options.connect_timeout.count())};
    }
};

// The moved-from response loses its transfer, so only one of the two can ever detach it.
HttpResponse::HttpResponse(HttpResponse&& other) noexcept
    : m_transfer(std::exchange(other.m_transfer, nullptr)), m_status(other.m_status),
      m_url(std::move(other.m_url)), m_headers(std::move(other.m_headers)) {}

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
    if (this != &other) {
        if (m_transfer != nullptr)
            m_transfer->detach();
        m_transfer = std::exchange(other.m_transfer, nullptr);
        m_status = other.m_status;
        m_url = std::move(other.m_url);
        m_headers = std::move(other.m_headers);
    }
    return *this;
}

HttpResponse::~HttpResponse() {
    // A response dropped before its body is read ends the transfer, closing its connection if the
    // body was still coming.
    if (m_transfer != nullptr)
        m_transfer->detach();
}

// Names compare without ASCII case, and the first matching header wins.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const HttpHeader& h : m_headers) {
        if (equals_ignoring_ascii_case(h.name, name))
            return h.value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
    auto value = header("content-length");
    if (!value)
        return std::nullopt;
    std::uint64_t length = 0;
    // The whole value must be decimal digits that fit in 64 bits: "12" gives 12, while "12a",
    // "-1", an empty value or an overflowing count give no length.
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (ec != std::errc() || end != value->data() + value->size())
        return std::nullopt;
    return length;
}

std::expected<HttpResponse::BodyEnd, HttpError> HttpResponse::read_body(const BodySink& sink,
                                                                        std::uint64_t limit) {
    // Taking the pointer lets the body be read only once; a second call, or a call on a moved-from
    // response, gets a Body error.
    Transfer* transfer = std::exchange(m_transfer, nullptr);
    if (transfer == nullptr)
        return std::unexpected(HttpError{HttpError::Kind::Body, {}});
    const HttpError too_large{HttpError::Kind::TooLarge, m_url, limit};
    // A declared length over the limit is refused before any body byte is read.
    if (auto length = content_length(); length && *length > limit) {
        transfer->detach();
        return std::unexpected(too_large);
    }
    std::uint64_t received = 0;
    bool passed_limit = false;
    const BodySink counted = [&](std::span<const char> chunk) {
        // received never exceeds limit, so limit - received cannot wrap. With limit 10, received 8
        // and a 3-byte chunk, 3 > 2 fails the chunk, and none of it reaches sink.
        if (chunk.size() > limit - received) {
            passed_limit = true;
            return false;
        }
        received += chunk.size();
        return sink(chunk);
    };
    transfer->sink = &counted;
    // A transfer that already finished has no paused body to resume; otherwise the pause set by
    // on_body is lifted, and the transfer runs to its end.
    if (!transfer->finished) {
        curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
        transfer->drive([] { return false; });
    }
    bool stopped = transfer->stopped_by_sink;
    CURLcode result = transfer->result;
    transfer->detach();
    // Going past the limit also stops the transfer through the sink, so it is tested before
    // stopped in order to report TooLarge.
    if (passed_limit)
        return std::unexpected(too_large);
    if (stopped)
        return BodyEnd::StoppedBySink;
    if (result == CURLE_OPERATION_TIMEDOUT)
        return std::unexpected(transfer->timeout_error(m_url));
    if (result != CURLE_OK)
        return std::unexpected(HttpError{HttpError::Kind::Body, {}});
    return BodyEnd::Complete;
}

std::expected<std::string, HttpError> HttpResponse::read_text(std::uint64_t limit) {
    std::string text;
    // Reserving only for a declared length within the limit keeps a huge Content-Length from
    // allocating memory before read_body refuses it.
    if (auto length = content_length(); length && *length <= limit)
        text.reserve(static_cast<std::size_t>(*length));
    auto end = read_body(
        [&](std::span<const char> chunk) {
            text.append(chunk.data(), chunk.size());
            return true;
        },
        limit);
    if (!end)
        return std::unexpected(end.error());
    return text;
}

// The Transfer, and with it curl's handles and connection cache, lives as long as the client and
// moves with it.
HttpClient::HttpClient(HttpClientOptions options)
    : m_options(options), m_transfer(std::make_unique<HttpResponse::Transfer>()) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpResponse, HttpError> HttpClient::get(std::string_view url_text,
                                                       std::span<const HttpHeader> headers) {
    HttpResponse::Transfer& t = *m_transfer;
    t.detach(); // a response left unread is abandoned
    auto url = parse_http_url(url_text);
    if (!url)
        return std::unexpected(HttpError{HttpError::Kind::Builder, {}});
    if (t.multi == nullptr || t.easy == nullptr)
        return std::unexpected(HttpError{HttpError::Kind::Builder, *url});

    // The previous request's list is freed only here, after the detach above, because curl reads
    // it until that transfer ends.
    curl_slist_free_all(t.request_headers);
    t.request_headers = curl_slist_append(nullptr, "Accept: */*");
    for (const HttpHeader& h : headers) {
        // A rejected header leaves the partly built list in request_headers, and the next get or
        // the destructor frees it.
        if (!is_valid_header_name(h.name) || !is_valid_header_value(h.value))
            return std::unexpected(HttpError{HttpError::Kind::Builder, {}});
        // "Name;" is curl's way to send a header whose value is empty.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        t.request_headers = curl_slist_append(t.request_headers, line.c_str());
    }

    CURL* easy = t.easy;
    // Reset clears every option of the previous request, including the error buffer and callbacks,
    // so each one is set again below.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url->c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.request_headers);
    // Both the first request and every redirect are limited to http and https.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // Going past 10 redirects ends the transfer with CURLE_TOO_MANY_REDIRECTS, which is reported
    // below as a Redirect error.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 90L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 15L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 15L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, body_buffer_size);
    // Slow is fine, silent is not: under 1 byte/s for the whole stall timeout ends the transfer.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_options.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_options.stall_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_text);
    t.options = m_options;
    // Emptied so that timeout_error never reads a message left by an earlier request.
    t.error_text[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpResponse::Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpResponse::Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);

    // Callback state is reset before the handle is added, because curl may call on_header as soon
    // as the handle is attached.
    t.head_done = false;
    t.finished = false;
    t.result = CURLE_OK;
    t.head_headers.clear();
    t.head_has_location = false;
    t.sink = nullptr;
    t.stopped_by_sink = false;
    if (curl_multi_add_handle(t.multi, easy) != CURLM_OK)
        return std::unexpected(HttpError{HttpError::Kind::Request, *url});
    t.attached = true;

    t.drive([&] { return t.head_done; });

    if (!t.head_done) {
        // The transfer ended before a final head arrived: no response.
        CURLcode code = t.finished ? t.result : CURLE_RECV_ERROR;
        // The redirect count and effective URL are read before detach, while the handle still
        // describes this transfer.
        long redirects = 0;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        t.detach();
        // After at least one redirect, a malformed URL or an unsupported protocol comes from a
        // Location header, so the error names the URL curl reached; a redirect to ftp, for
        // example, ends up here.
        if (code == CURLE_TOO_MANY_REDIRECTS ||
            (redirects > 0 && (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)))
            return std::unexpected(
                HttpError{HttpError::Kind::Redirect, effective != nullptr ? effective : *url});
        if (code == CURLE_URL_MALFORMAT)
            return std::unexpected(HttpError{HttpError::Kind::Builder, {}});
        // The URL was taken as http or https above: an unsupported protocol is the answer's,
        // a server that answered something other than HTTP.
        if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY)
            return std::unexpected(HttpError{HttpError::Kind::NotHttp, *url});
        if (code == CURLE_OPERATION_TIMEDOUT)
            return std::unexpected(t.timeout_error(*url));
        return std::unexpected(HttpError{HttpError::Kind::Request, *url});
    }

    // CURLINFO_EFFECTIVE_URL is the last URL requested, so after a followed redirect the response
    // carries its final address.
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    // The response keeps a pointer to the attached, paused transfer, and the head's headers move
    // into it.
    return HttpResponse(&t, static_cast<int>(code), effective != nullptr ? effective : *url,
                        std::move(t.head_headers));
}

} // namespace platform
