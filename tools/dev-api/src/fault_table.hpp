#pragma once

#include "catalogue.hpp"

#include <mutex>

namespace dev_api {

// The faults injected per request path, and the log of requests. Thread-safe.
class FaultTable {
  public:
    void inject(const std::string& path, Fault fault);
    void clear();

    // The fault that applies to this request, counting it as one of the fault's `times`.
    [[nodiscard]] std::optional<Fault> take(const std::string& path);
    // What manifests and diffs list for the file downloaded under this path.
    [[nodiscard]] Listing listing(const std::string& download_path, const StoredFile& file) const;

    void record(RecordedRequest request);
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    void clear_requests();

  private:
    mutable std::mutex m_mutex;
    std::map<std::string, Fault> m_faults;
    std::vector<RecordedRequest> m_requests;
};

// Whether the fault does anything to a request (and not only to listings).
[[nodiscard]] bool affects_requests(const Fault& fault);

} // namespace dev_api
