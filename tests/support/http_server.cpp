/*
 * Serves test HTTP routes from cpp-httplib on a loopback port, on a background thread, and records
 * each request's target and chosen headers. serve sets routes by path, and each request looks its
 * route up under m_mutex. A route can send a fixed body, a body of a given length made by
 * pattern_byte, an endless stream or a body dripped a byte at a time. It can also cut the body off
 * after some bytes or stall until release_stalls. The destructor releases stalls before stopping,
 * so no handler is left waiting.
 */
#include "support/http_server.hpp"

namespace support {

HttpTestServer::HttpTestServer() {
    // The keep-alive limit is raised so a test's many requests can reuse one connection instead of
    // being closed after the library's default count.
    m_server.set_keep_alive_max_count(100000);
    m_server.set_tcp_nodelay(true);
    m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    });
    // Binding to any free port first lets base_url be known before listening starts.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Without this wait, a request sent right after construction could arrive before the server
    // thread is listening.
    while (!m_server.is_running())
        std::this_thread::yield();
}

HttpTestServer::~HttpTestServer() {
    // Stalled handlers wait on m_released; waking them first lets stop and join finish.
    release_stalls();
    m_server.stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string HttpTestServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void HttpTestServer::serve(const std::string& path, Route route) {
    std::lock_guard lock(m_mutex);
    // Replaces any route already set for the path. handle copies the route under the lock, so a
    // change affects only later requests.
    m_routes[path] = std::move(route);
}

std::vector<HttpTestServer::Request> HttpTestServer::requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void HttpTestServer::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void HttpTestServer::release_stalls() {
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_released_changed.notify_all();
}

void HttpTestServer::handle(const httplib::Request& request, httplib::Response& response) {
    Route route;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back({
            .target = request.target,
            .authorization = request.get_header_value("Authorization"),
            .has_authorization = request.has_header("Authorization"),
            .accept = request.get_header_value("Accept"),
            .accept_encoding = request.get_header_value("Accept-Encoding"),
            .remote_port = request.remote_port,
        });
        // Routes match on the path without its query, while the recorded target keeps the query.
        auto found = m_routes.find(request.path);
        if (found == m_routes.end()) {
            response.status = 404;
            response.set_content("not found", "text/plain");
            return;
        }
        route = found->second;
    }
    // before runs outside the lock, so it may call serve or requests without deadlocking.
    if (route.before)
        route.before();
    response.status = route.status;
    if (!route.location.empty())
        response.set_header("Location", route.location);
    // The body has the given length, and its bytes come from pattern_byte by offset, so any range
    // can be checked without storing it. Each call sends at most 1 MiB.
    if (route.generated > 0) {
        response.set_content_provider(static_cast<std::size_t>(route.generated), "application/octet-stream",
                                      [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          std::string piece(std::min(length, std::size_t{1} << 20), '\0');
                                          for (std::size_t i = 0; i < piece.size(); ++i)
                                              piece[i] = pattern_byte(offset + i);
                                          return sink.write(piece.data(), piece.size());
                                      });
        return;
    }
    // No length is declared, so the body is sent chunked and never ends. m_endless_sent lets a
    // test see how far a reader got.
    if (route.endless) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [this](std::size_t offset, httplib::DataSink& sink) {
                                                  std::string piece(std::size_t{1} << 20, '\0');
                                                  for (std::size_t i = 0; i < piece.size(); ++i)
                                                      piece[i] = pattern_byte(offset + i);
                                                  m_endless_sent += piece.size();
                                                  return sink.write(piece.data(), piece.size());
                                              });
        return;
    }
    auto body = route.body;
    // Each call sleeps for the interval and then sends one byte, whatever length is asked.
    if (route.drip.count() > 0) {
        response.set_content_provider(
            body->size(), "application/octet-stream",
            [body, interval = route.drip](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(interval);
                return sink.write(body->data() + offset, 1);
            });
        return;
    }
    if (route.stall_at) {
        std::size_t stall_at = *route.stall_at;
        response.set_content_provider(
            body->size(), "application/octet-stream",
            [this, body, stall_at](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // Bytes before stall_at go out normally. A call at stall_at waits for release, and
                // the wait frees m_mutex, so other requests are still served meanwhile.
                if (offset < stall_at)
                    return sink.write(body->data() + offset, std::min(length, stall_at - offset));
                std::unique_lock lock(m_mutex);
                m_released_changed.wait(lock, [this] { return m_released; });
                return false; // closes the connection mid-body
            });
        return;
    }
    // An empty body with no cut is sent as plain empty content instead of through a provider.
    if (body->empty() && !route.cut_at) {
        response.set_content("", "application/octet-stream");
        return;
    }
    // The declared length stays the full body, so stopping at cut_at leaves the client short of
    // the length it was promised.
    std::size_t limit = route.cut_at.value_or(body->size());
    response.set_content_provider(
        body->size(), "application/octet-stream",
        [body, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (offset >= limit)
                return false; // closes the connection mid-body
            // Sends the smallest of the asked length, what is left before the cut, and 1 MiB.
            std::size_t count = std::min({length, limit - offset, std::size_t{1} << 20});
            return sink.write(body->data() + offset, count);
        });
}

} // namespace support
