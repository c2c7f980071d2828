/*
 * Runs one streamed GET through libcurl and hands the response to a caller's BodySink. http_get
 * sets up an easy handle, points the write callback at a Transfer on its stack and performs the
 * request. write_body forwards each chunk, first sending the head once through
 * Transfer::send_head. A sink error is stored in the Transfer, and the callback returns 0 so that
 * curl aborts. After perform, that stored error takes precedence over curl's own code.
 * http_get_text is a sink that appends every chunk to one string.
 */
#include "http_get.hpp"

#include <curl/curl.h>
#include <memory>

namespace updater::detail {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Shared between http_get and write_body through the CURLOPT_WRITEDATA pointer, and used for a
// single perform call only.
struct Transfer {
    CURL* handle = nullptr;
    const BodySink* sink = nullptr;
    bool head_sent = false;
    std::optional<std::string> sink_error;

    // Read from the handle after any redirects, so the status and length are those of the last
    // response. An unknown length (-1) or a failed query leaves content_length empty.
    ResponseHead head() const {
        ResponseHead head;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            head.content_length = static_cast<std::uint64_t>(length);
        return head;
    }

    bool send_head() {
        if (head_sent)
            return true;
        // Set before the sink is called, so a rejecting on_head is not called a second time by the
        // check after the transfer.
        head_sent = true;
        if (!sink->on_head)
            return true;
        if (auto accepted = sink->on_head(head()); !accepted) {
            sink_error = accepted.error();
            return false;
        }
        return true;
    }
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    // Any return value other than length makes curl stop with a write error; 0 is used for every
    // sink failure.
    std::size_t length = size * count;
    if (!transfer.send_head())
        return 0;
    if (transfer.sink->on_chunk) {
        if (auto written = transfer.sink->on_chunk(std::span<const char>(data, length)); !written) {
            transfer.sink_error = written.error();
            return 0;
        }
    }
    return length;
}

} // namespace

std::expected<ResponseHead, std::string> http_get(const std::string& url, const BodySink& sink) {
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        return std::unexpected(std::string("Failed to start an HTTP request"));
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Accept: */*"));

    Transfer transfer{.handle = handle.get(), .sink = &sink, .head_sent = false, .sink_error = {}};
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // The package URL comes from the update server's answer: keep it to web schemes.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(h);
    // Checked before code, because a sink abort also makes perform fail, and the sink's message is
    // the one meant for the caller.
    if (transfer.sink_error)
        return std::unexpected(*transfer.sink_error);
    // error_text holds curl's detailed message when curl wrote one; otherwise the generic text for
    // the code is used.
    if (code != CURLE_OK)
        return std::unexpected(std::string(error_text[0] ? error_text : curl_easy_strerror(code)) +
                               " for url (" + url + ")");
    // An empty body calls no write callback: the head still goes to the sink.
    if (!transfer.send_head())
        return std::unexpected(*transfer.sink_error);
    return transfer.head();
}

std::expected<TextResponse, std::string> http_get_text(const std::string& url) {
    TextResponse response;
    BodySink sink{
        .on_head = {},
        .on_chunk = [&](std::span<const char> chunk) -> std::expected<void, std::string> {
            response.body.append(chunk.data(), chunk.size());
            return {};
        },
    };
    auto head = http_get(url, sink);
    if (!head)
        return std::unexpected(head.error());
    response.status = head->status;
    return response;
}

} // namespace updater::detail
