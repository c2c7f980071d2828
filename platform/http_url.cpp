#include "platform/ascii.hpp"
#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <memory>

namespace platform {

namespace {

enum class Component { Path, Query, Fragment };

// The URL Standard's percent-encode sets for http(s) URLs.
bool needs_encoding(unsigned char byte, Component component) {
    // Controls and every byte from 0x7F up are encoded in each component, so UTF-8 text always
    // goes out escaped. '%' is in no set, so an existing escape such as %41 passes through
    // unchanged.
    if (byte < 0x20 || byte >= 0x7F)
        return true;
    std::string_view set;
    switch (component) {
    case Component::Path:
        set = " \"#<>`?{}";
        break;
    case Component::Query:
        set = " \"#<>'";
        break;
    case Component::Fragment:
        set = " \"<>`";
        break;
    }
    return set.find(static_cast<char>(byte)) != std::string_view::npos;
}

void append_encoded(std::string& out, std::string_view text, Component component) {
    constexpr char hex[] = "0123456789ABCDEF";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (needs_encoding(byte, component)) {
            out += '%';
            // The high and low nibbles pick the two digits: byte 0xE9 becomes "%E9".
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
}

// Surrounding blanks and control characters go; tabs and line breaks go everywhere.
std::string strip(std::string_view text) {
    // Every byte at or below 0x20 counts as blank at the ends, so a leading NUL or newline is
    // dropped as well.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    }
    return out;
}

std::optional<std::string> lower_http_scheme(std::string_view scheme) {
    std::string lower = to_ascii_lowercase(scheme);
    if (lower != "http" && lower != "https")
        return std::nullopt;
    return lower;
}

// curl's own parser checks the authority and resolves dot segments.
std::optional<std::string> normalise_with_curl(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr)
        return std::nullopt;
    bool empty_host = host[0] == '\0';
    curl_free(host);
    // A URL that curl accepts with an empty host is still refused here.
    if (empty_host)
        return std::nullopt;
    char* text = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr)
        return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
}

} // namespace

std::optional<std::string> parse_http_url(std::string_view input) {
    std::string text = strip(input);
    std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    auto scheme = lower_http_scheme(std::string_view(text).substr(0, colon));
    if (!scheme)
        return std::nullopt;

    // Any run of "/" and "\" after the scheme introduces the authority.
    std::size_t at = colon + 1;
    while (at < text.size() && (text[at] == '/' || text[at] == '\\'))
        ++at;
    std::size_t authority_end = text.find_first_of("/\\?#", at);
    if (authority_end == std::string::npos)
        authority_end = text.size();
    std::string out = *scheme + "://" + text.substr(at, authority_end - at);

    std::string_view rest = std::string_view(text).substr(authority_end);
    std::size_t fragment_at = rest.find('#');
    std::string_view before_fragment = rest.substr(0, fragment_at);
    std::size_t query_at = before_fragment.find('?');

    // Backslashes become slashes only in the path; in the query and fragment they are kept as they
    // are.
    std::string path(before_fragment.substr(0, query_at));
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    append_encoded(out, path, Component::Path);
    // The query keeps its leading ?, which the query set leaves unencoded.
    if (query_at != std::string_view::npos)
        append_encoded(out, before_fragment.substr(query_at), Component::Query);
    if (fragment_at != std::string_view::npos) {
        out += '#';
        append_encoded(out, rest.substr(fragment_at + 1), Component::Fragment);
    }
    return normalise_with_curl(out);
}

} // namespace platform
