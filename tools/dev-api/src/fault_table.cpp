/*
 * Keeps the injected faults by request path and a log of requests, both behind one mutex. inject
 * replaces any fault already set for a path. take hands a request a copy of its fault and spends
 * one of the fault's remaining times. listing lets a fault change only what manifests and diffs
 * report for a file, while the stored bytes stay as they are.
 */
#include "fault_table.hpp"

#include <strings.h>

namespace dev_api {

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The header name matches regardless of ASCII case, and the first matching header wins;
        // comparing sizes first stops a name from matching a longer key that merely starts with
        // it.
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

bool affects_requests(const Fault& fault) {
    return fault.status || fault.body || fault.corrupt || fault.cut_after || fault.stall.count() > 0 ||
           fault.chunk_delay.count() > 0 || fault.redirect_to;
}

void FaultTable::inject(const std::string& path, Fault fault) {
    std::lock_guard lock(m_mutex);
    m_faults[path] = std::move(fault);
}

void FaultTable::clear() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

std::optional<Fault> FaultTable::take(const std::string& path) {
    std::lock_guard lock(m_mutex);
    auto found = m_faults.find(path);
    // A fault that only changes listings is never handed to a request and never spends its times.
    if (found == m_faults.end() || !affects_requests(found->second)) {
        return std::nullopt;
    }
    Fault fault = found->second;
    // With no `times` the fault is unlimited. The copy is taken before the count drops, so a fault
    // with times 1 is returned once carrying 1, then stays stored at 0 and is no longer returned.
    if (auto& times = found->second.times) {
        if (*times <= 0) {
            return std::nullopt;
        }
        --*times;
    }
    return fault;
}

Listing FaultTable::listing(const std::string& download_path, const StoredFile& file) const {
    // The real digest and size are read before the lock is taken; a fault's listed values replace
    // them only where they are set.
    Listing listed{file.sha256, file.bytes->size()};
    std::lock_guard lock(m_mutex);
    if (auto found = m_faults.find(download_path); found != m_faults.end()) {
        listed.sha256 = found->second.listed_sha256.value_or(listed.sha256);
        listed.size = found->second.listed_size.value_or(listed.size);
    }
    return listed;
}

void FaultTable::record(RecordedRequest request) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(request));
}

std::vector<RecordedRequest> FaultTable::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FaultTable::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

} // namespace dev_api
