#include "framework/command.hpp"

#include "platform/ascii.hpp"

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
    if (m_delivery)
        m_delivery(std::string(event), to_compact_json(payload));
    return {};
}

AskAnswer AppHandle::ask(std::string_view target, std::string_view event,
                         std::chrono::milliseconds bound) const {
    if (!m_page.asks || !m_page.deliver)
        return std::unexpected(no_page_answer());
    if (!is_valid_event_name(event))
        return std::unexpected("only alphanumeric, '-', '/', ':', '_' permitted for event names: " +
                               std::string(event));
    std::string id = m_page.asks->open(std::string(target));
    m_page.deliver(std::string(target), std::string(event), id);
    return m_page.asks->wait(id, bound);
}

Reply::~Reply() {
    if (m_sink)
        send({false, "command ended without an answer"});
}

void Reply::send(Answer answer) {
    if (!m_sink)
        return;
    auto sink = std::move(m_sink);
    m_sink = nullptr;
    sink(std::move(answer));
}

} // namespace framework
