#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <httplib.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace support {

// A real HTTP server on 127.0.0.1 with a port of its own, serving canned answers by path
// and recording every request it gets. Faults: a status, a redirect, a body cut off, a body
// that stalls until the test releases it, a body without end.
class HttpTestServer {
  public:
    struct Route {
        int status = 200;
        std::shared_ptr<const std::string> body = std::make_shared<std::string>();
        std::string location;                // sent as Location when not empty
        std::optional<std::size_t> cut_at;   // announce the whole body, send this many bytes, close
        std::function<void()> before;        // runs before the answer is sent (to hold a request)
        std::uint64_t generated = 0;         // when not 0: a body of this many pattern bytes, made as sent
        std::optional<std::size_t> stall_at; // announce the whole body, send this many bytes, then
                                             // hold the connection until `release_stalls`
        bool endless = false;                // a chunked body of pattern bytes that never ends
        std::chrono::milliseconds drip{0};   // when not 0: the body sent one byte at a time, this far apart

        static Route with_status(int status, std::string body = {}) {
            Route route;
            route.status = status;
            route.body = std::make_shared<std::string>(std::move(body));
            return route;
        }
        static Route redirect(std::string location, int status = 302) {
            Route route;
            route.status = status;
            route.location = std::move(location);
            return route;
        }
        static Route pattern(std::uint64_t size) {
            Route route;
            route.generated = size;
            return route;
        }
        static Route cut(std::string body, std::size_t at) {
            Route route;
            route.body = std::make_shared<std::string>(std::move(body));
            route.cut_at = at;
            return route;
        }
        static Route stall(std::string body, std::size_t at) {
            Route route;
            route.body = std::make_shared<std::string>(std::move(body));
            route.stall_at = at;
            return route;
        }
        static Route dripped(std::string body, std::chrono::milliseconds interval) {
            Route route;
            route.body = std::make_shared<std::string>(std::move(body));
            route.drip = interval;
            return route;
        }
        static Route endless_body() {
            Route route;
            route.endless = true;
            return route;
        }
    };

    struct Request {
        std::string target;        // as sent, before any decoding
        std::string authorization; // the Authorization header, empty when missing
        bool has_authorization = false;
        std::string accept;
        std::string accept_encoding;
        int remote_port = -1; // tells connections apart
    };

    // The byte at `offset` of a generated body.
    static char pattern_byte(std::uint64_t offset) {
        return static_cast<char>(((offset >> 12) ^ offset) * 31);
    }

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // "http://127.0.0.1:PORT", without a trailing "/".
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] int port() const { return m_port; }

    // Answers requests whose decoded path is `path`; anything else gets 404 "not found".
    void serve(const std::string& path, Route route);
    void serve(const std::string& path, std::string body) {
        serve(path, Route::with_status(200, std::move(body)));
    }
    [[nodiscard]] std::vector<Request> requests();
    void clear_requests();
    // Ends every stalled answer (closing its connection); later stalls end at once.
    void release_stalls();
    // Bytes of endless bodies sent so far.
    [[nodiscard]] std::uint64_t endless_bytes_sent() const { return m_endless_sent; }

  private:
    void handle(const httplib::Request& request, httplib::Response& response);

    httplib::Server m_server;
    int m_port = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::vector<Request> m_requests;
    std::condition_variable m_released_changed;
    bool m_released = false;
    std::atomic<std::uint64_t> m_endless_sent = 0;
};

} // namespace support
