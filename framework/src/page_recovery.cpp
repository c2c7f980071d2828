/*
 * Bounds page reloads with a sliding window of timestamps and recognizes the entry document's URI
 * with or without a trailing query or fragment.
 */
#include "framework/page_recovery.hpp"

namespace framework {

bool ReloadBound::try_reload(Clock::time_point now) {
    while (!m_reloads.empty() && now - m_reloads.front() >= m_span)
        m_reloads.pop_front();
    if (m_reloads.size() >= m_limit)
        return false;
    m_reloads.push_back(now);
    return true;
}

bool is_entry_document(std::string_view uri, std::string_view entry) {
    if (entry.empty() || !uri.starts_with(entry))
        return false;
    std::string_view rest = uri.substr(entry.size());
    // With entry "/index.html", "/index.html?x=1" matches but "/index.htmlx" does not.
    return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

} // namespace framework
