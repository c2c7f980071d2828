#include "framework/command.hpp"

#include "platform/ascii.hpp"

#include <string_view>

namespace framework {

bool is_valid_event_name(std::string_view name) {
    for (char c : name) {
        bool allowed = platform::is_ascii_alphanumeric(c) || c == '-' || c == '/' || c == ':' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

std::expected<void, std::string> AppHandle::emit(std::string_view event, const Json& payload) const {
    if (!is_valid_event_name(event))
        return std::unexpected("only alphanumeric, '-', '/', ':', '_' permitted for event names: " +
                               std::string(event));
    if (m_parts->delivery)
        m_parts->delivery(std::string(event), to_compact_json(payload));
    return {};
}

AskAnswer AppHandle::ask(std::string_view target, std::string_view event,
                         std::chrono::milliseconds bound) const {
    const PageChannel& page = m_parts->page;
    if (!page.asks || !page.deliver)
        return std::unexpected(no_page_answer());
    if (!is_valid_event_name(event))
        return std::unexpected("only alphanumeric, '-', '/', ':', '_' permitted for event names: " +
                               std::string(event));
    std::string id = page.asks->open(std::string(target));
    page.deliver(std::string(target), std::string(event), id);
    return page.asks->wait(id, bound);
}

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

std::string text_without_nul(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0')
            out += replacement_character;
        else
            out += c;
    }
    return out;
}

// Compact JSON whose \u0000 escapes (the only form a NUL takes there) become \ufffd; a backslash
// outside an escape cannot occur, so escapes are found by walking them pair by pair.
std::string json_without_nul(std::string json) {
    constexpr std::string_view nul_escape = "\\u0000";
    if (json.find(nul_escape) == std::string::npos)
        return json;
    std::string out;
    out.reserve(json.size());
    for (std::size_t at = 0; at < json.size(); ++at) {
        if (json[at] != '\\' || at + 1 == json.size()) {
            out += json[at];
        } else if (std::string_view(json).substr(at, nul_escape.size()) == nul_escape) {
            out += "\\ufffd";
            at += nul_escape.size() - 1;
        } else {
            out.append(json, at, 2);
            ++at;
        }
    }
    return out;
}

} // namespace

Reply::~Reply() {
    if (m_sink)
        send({false, "command ended without an answer"});
}

void Reply::send(Answer answer) {
    if (!m_sink)
        return;
    auto sink = std::move(m_sink);
    m_sink = nullptr;
    // The page's error text is handed over as a C string, which would end at a NUL: a NUL of
    // any reply, in its error text or in a string of its value, arrives as U+FFFD.
    answer.text =
        answer.ok ? json_without_nul(std::move(answer.text)) : text_without_nul(std::move(answer.text));
    sink(std::move(answer));
}

} // namespace framework
