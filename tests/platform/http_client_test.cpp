/*
 * Tests the HTTP client against servers on 127.0.0.1. URL parsing and status texts are checked as
 * plain functions; then get requests are checked with bodies streamed through read_body's sink,
 * one connection reused, redirects followed, body limits enforced and stalls timed out, each
 * failure matched against the exact error text the client returns. Most tests use HttpTestServer,
 * whose routes shape the answers and whose recorded requests show what the client sent.
 * RawAnswerServer and closed_port cover answers and failures that server cannot give. Each test
 * builds its own client and servers, so no state passes between tests.
 */
#include "platform/http_client.hpp"
#include "support/http_server.hpp"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using platform::HttpClient;
using platform::HttpClientOptions;
using platform::HttpError;
using platform::HttpHeader;
using support::HttpTestServer;

namespace {

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
    // Binding to port 0 lets the system choose a free port, and getsockname reads back which one.
    // Closing the socket then leaves that port with no listener, so a connect to it fails.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A server on 127.0.0.1 that answers every connection with the same bytes, whatever they are,
// once it has read the request's head, and then closes the connection.
class RawAnswerServer {
  public:
    // The listener takes an ephemeral loopback port with a backlog of 4. The thread starts last,
    // after m_listener and m_port are set, because serve reads the listener and url() reads the
    // port as soon as construction returns.
    explicit RawAnswerServer(std::string answer) : m_answer(std::move(answer)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::jthread([this] { serve(); });
    }
    // Shutting down the listener makes the blocked accept fail, and that ends serve's loop. The
    // thread is joined before the descriptor is closed, so serve never touches a closed
    // descriptor.
    ~RawAnswerServer() {
        ::shutdown(m_listener, SHUT_RDWR); // ends the accept
        m_thread.join();
        ::close(m_listener);
    }

    [[nodiscard]] std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }

  private:
    void serve() const {
        // Each peer is closed in the loop's increment step, after its answer is written. The loop
        // ends only when accept fails.
        for (int peer; (peer = ::accept(m_listener, nullptr, nullptr)) >= 0; ::close(peer)) {
            std::string head;
            char buffer[1024];
            // Reads until the blank line that ends a request head, or until the peer closes or
            // errors. Any request body is left unread, and the answer is written even when no full
            // head arrived.
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = ::read(peer, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            (void)::write(peer, m_answer.data(), m_answer.size());
        }
    }

    std::string m_answer;
    int m_listener = -1;
    int m_port = 0;
    std::jthread m_thread;
};

// Each case pairs an input with the text the parser must return. Spaces and quote, angle-bracket,
// backtick and brace characters become percent escapes, and non-ASCII bytes are escaped one by
// one. Backslashes turn into slashes and dot segments are resolved, so "/a/../b/./c" gives "/b/c".
// Outer spaces, tabs and newlines are stripped and the scheme is lowercased. An empty path becomes
// "/", and an existing "%" stays as it is.
TEST(HttpUrl, ParsesTheWayTheUrlStandardDoes) {
    struct Case {
        const char* input;
        const char* parsed;
    } cases[] = {
        {"http://127.0.0.1:8080/api/dl/my game/versions/1.0",
         "http://127.0.0.1:8080/api/dl/my%20game/versions/1.0"},
        {"http://h/a b?c d#e f", "http://h/a%20b?c%20d#e%20f"},
        {"http://h//api/x", "http://h//api/x"},
        {"http://h/dir\\file.txt", "http://h/dir/file.txt"},
        {"http://h/a/../b/./c", "http://h/b/c"},
        {"http://h/\xc3\xa9\"<>`{}", "http://h/%C3%A9%22%3C%3E%60%7B%7D"},
        {"http://h/q?x='1'", "http://h/q?x=%271%27"},
        {"  HTTP://h/x\t\n  ", "http://h/x"},
        {"http://h", "http://h/"},
        {"http:///x", "http://x/"},
        {"https://h/50%off", "https://h/50%off"},
    };
    for (const Case& c : cases) {
        auto parsed = platform::parse_http_url(c.input);
        ASSERT_TRUE(parsed) << c.input;
        EXPECT_EQ(*parsed, c.parsed) << c.input;
    }
    // The refused inputs are an empty string, text with no scheme, a bare path, an ftp URL, and a
    // host:port without a scheme.
    for (const char* refused : {"", "not a url", "/api/dl/x", "ftp://h/x", "localhost:80/x"})
        EXPECT_FALSE(platform::parse_http_url(refused)) << refused;
}

// Listed codes get their standard reason after the number. An unlisted code such as 299 gets a
// fixed placeholder instead.
TEST(HttpStatus, CodeAndStandardReasonPhrase) {
    EXPECT_EQ(platform::http_status_text(404), "404 Not Found");
    EXPECT_EQ(platform::http_status_text(500), "500 Internal Server Error");
    EXPECT_EQ(platform::http_status_text(418), "418 I'm a teapot");
    EXPECT_EQ(platform::http_status_text(299), "299 <unknown status code>");
}

// A 3 MiB + 17 byte body is large enough that the test expects the sink to be called more than
// once. The two requests share a remote port, which shows they went over one kept-alive
// connection.
TEST(HttpClient, StreamsBodiesAndReusesOneConnection) {
    HttpTestServer server;
    std::string big(3 * 1024 * 1024 + 17, 'x');
    // Truncating i * 31 to char gives a varying pattern, so a chunk that is lost, repeated or
    // misplaced changes the received string.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31);
    server.serve("/big", big);
    server.serve("/small", "hello");

    HttpClient client;
    HttpHeader auth{"Authorization", "Bearer abc"};
    auto response = client.get(server.base_url() + "/big", std::span(&auth, 1));
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->content_length(), big.size());
    std::string received;
    std::size_t pieces = 0;
    auto end = response->read_body([&](std::span<const char> chunk) {
        received.append(chunk.data(), chunk.size());
        ++pieces;
        return true;
    });
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, platform::HttpResponse::BodyEnd::Complete);
    EXPECT_EQ(received, big);
    EXPECT_GT(pieces, 1u) << "the body arrives in pieces, not at once";

    auto small = client.get(server.base_url() + "/small", std::span(&auth, 1));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->read_text().value_or("?"), "hello");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].remote_port, requests[1].remote_port) << "keep-alive";
    for (const auto& request : requests) {
        EXPECT_EQ(request.authorization, "Bearer abc");
        EXPECT_EQ(request.accept, "*/*");
        EXPECT_EQ(request.accept_encoding, "");
    }
}

// get returns non-2xx answers as responses, not errors, and is_success tells them apart. The 1 MiB
// body of the 410 is never read, and the later requests on the same client must still succeed. A
// path with no route answers 404.
TEST(HttpClient, StatusErrorsLeaveTheBodyUnreadAndTheClientUsable) {
    HttpTestServer server;
    server.serve("/gone", HttpTestServer::Route::with_status(410, std::string(1 << 20, 'g')));
    server.serve("/ok", "fine");
    HttpClient client;
    auto gone = client.get(server.base_url() + "/gone");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status(), 410);
    EXPECT_FALSE(gone->is_success());
    auto missing = client.get(server.base_url() + "/nothing-here");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status(), 404);
    auto ok = client.get(server.base_url() + "/ok");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->read_text().value_or("?"), "fine");
}

TEST(HttpClient, FollowsRedirectsUpToTen) {
    HttpTestServer server;
    server.serve("/target", "arrived");
    // Builds hop0 to hop11, where hop0 redirects to /target and each hopN redirects to hop(N-1).
    // So /hop9 takes ten redirects to arrive, and /hop10 takes eleven.
    for (int i = 0; i < 12; ++i) {
        std::string next = i == 0 ? "/target" : "/hop" + std::to_string(i - 1);
        server.serve("/hop" + std::to_string(i), HttpTestServer::Route::redirect(next));
    }
    HttpClient client;
    auto ten = client.get(server.base_url() + "/hop9"); // ten redirects
    ASSERT_TRUE(ten) << ten.error().text();
    EXPECT_EQ(ten->status(), 200);
    // url() reports the final address after the redirects, not the one requested.
    EXPECT_EQ(ten->url(), server.base_url() + "/target");
    EXPECT_EQ(ten->read_text().value_or("?"), "arrived");

    auto eleven = client.get(server.base_url() + "/hop10");
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().kind, HttpError::Kind::Redirect);
    EXPECT_TRUE(eleven.error().text().starts_with("error following redirect for url (" + server.base_url()))
        << eleven.error().text();
}

// Connect failures carry the URL in their text, while an unparseable URL and a header value
// containing a newline both give the bare "builder error".
TEST(HttpClient, ErrorTexts) {
    HttpClient client;
    std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/x";
    auto no_server = client.get(refused);
    ASSERT_FALSE(no_server);
    EXPECT_EQ(no_server.error().text(), "error sending request for url (" + refused + ")");

    auto bad_url = client.get("not a url/api/x");
    ASSERT_FALSE(bad_url);
    EXPECT_EQ(bad_url.error().text(), "builder error");

    HttpHeader control{"Authorization", "Bearer a\nb"};
    auto bad_header = client.get("http://127.0.0.1:1/x", std::span(&control, 1));
    ASSERT_FALSE(bad_header);
    EXPECT_EQ(bad_header.error().text(), "builder error");

    EXPECT_EQ(HttpError::decode().text(), "error decoding response body");
}

// What a server answers that is not HTTP is named as such, with the URL, not as a request that
// could not be built.
TEST(HttpClient, AnAnswerThatIsNotHttpIsNamedWithItsUrl) {
    // The answers are a head with no status line, a JSON body with no head at all, a status line
    // with a non-numeric code, and raw bytes. Each must be reported as an invalid HTTP response
    // naming the URL.
    for (const char* answer : {"garbage\r\n\r\n", R"({"project":"p","version":"v","files":[]})",
                               "HTTP/1.1 abc\r\n\r\n", "\x16\x03\x01\x00\x05hello"}) {
        // A fresh server and client for each answer, so one malformed exchange cannot affect the
        // next.
        RawAnswerServer server(answer);
        HttpClient client;
        const std::string url = server.url("/api/dl/p/versions/v/manifest");
        auto response = client.get(url);
        ASSERT_FALSE(response) << answer;
        EXPECT_EQ(response.error().text(), "invalid HTTP response for url (" + url + ")") << answer;
    }
}

// The header value "Bearer " has a trailing space. The server records it without that space, yet
// has_authorization shows the header was still sent.
TEST(HttpClient, EmptyTokenStillSendsTheHeader) {
    HttpTestServer server;
    server.serve("/x", "");
    HttpClient client;
    HttpHeader auth{"Authorization", "Bearer "};
    auto response = client.get(server.base_url() + "/x", std::span(&auth, 1));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->read_text().value_or("?"), "");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].has_authorization);
    EXPECT_EQ(requests[0].authorization, "Bearer");
}

// The route announces 1 MiB but closes after 300000 bytes. read_body must then fail with a body
// error after handing at most those bytes to the sink.
TEST(HttpClient, BodyCutOffMidWayIsABodyError) {
    HttpTestServer server;
    server.serve("/cut", HttpTestServer::Route::cut(std::string(1 << 20, 'c'), 300000));
    HttpClient client;
    auto response = client.get(server.base_url() + "/cut");
    ASSERT_TRUE(response);
    std::size_t received = 0;
    auto end = response->read_body([&](std::span<const char> chunk) {
        received += chunk.size();
        return true;
    });
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().text(), "request or response body error");
    EXPECT_LE(received, 300000u);
}

// A sink that returns false ends the transfer as StoppedBySink, which is not an error. The next
// request on the same client must still work even though most of the 4 MiB was never read.
TEST(HttpClient, SinkCanStopTheTransfer) {
    HttpTestServer server;
    server.serve("/big", std::string(4 << 20, 'b'));
    server.serve("/after", "after");
    HttpClient client;
    auto response = client.get(server.base_url() + "/big");
    ASSERT_TRUE(response);
    auto end = response->read_body([](std::span<const char>) { return false; });
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, platform::HttpResponse::BodyEnd::StoppedBySink);
    auto after = client.get(server.base_url() + "/after");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->read_text().value_or("?"), "after");
}

// Bodies past a reader's limit: refused before any byte when the length is announced, else
// stopped as soon as they pass it (an endless body included).
TEST(HttpClient, BodyLimits) {
    HttpTestServer server;
    server.serve("/announced", HttpTestServer::Route::pattern(1 << 20));
    server.serve("/endless", HttpTestServer::Route::endless_body());
    server.serve("/exact", std::string(1000, 'e'));
    HttpClient client;

    auto announced = client.get(server.base_url() + "/announced");
    ASSERT_TRUE(announced);
    std::size_t handed = 0;
    // The announced 1 MiB exceeds the 1000-byte limit, so read_body fails before calling the sink
    // even once. That is why handed stays 0.
    auto refused = announced->read_body(
        [&](std::span<const char> chunk) {
            handed += chunk.size();
            return true;
        },
        1000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "response body larger than 1000 bytes for url (" + server.base_url() + "/announced)");
    EXPECT_EQ(handed, 0u);

    auto endless = client.get(server.base_url() + "/endless");
    ASSERT_TRUE(endless);
    // 4 << 20 is 4194304 bytes, and the error text shows it as "4 MiB", whereas the 1000 above
    // shows in bytes. The endless body has no announced length, so it is cut off only once it
    // passes the limit.
    auto stopped = endless->read_text(std::uint64_t{4} << 20);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().text(),
              "response body larger than 4 MiB for url (" + server.base_url() + "/endless)");
    // The server's count of bytes sent shows the client stopped reading well before 64 MiB.
    EXPECT_LT(server.endless_bytes_sent(), std::uint64_t{64} << 20) << "stopped soon after the limit";

    auto exact = client.get(server.base_url() + "/exact");
    ASSERT_TRUE(exact);
    // A body of exactly 1000 bytes with a 1000-byte limit must be read whole.
    EXPECT_EQ(exact->read_text(1000).value_or("?").size(), 1000u) << "the limit itself is allowed";
}

// A transfer that receives nothing for the stall timeout fails, in the head or in the body;
// one that is merely slow goes on.
TEST(HttpClient, StallsFailSlowTransfersGoOn) {
    // Before the server, which the held answer's thread outlives.
    std::mutex mutex;
    std::condition_variable released_changed;
    bool released = false;
    HttpTestServer server;
    // The test expects this route to send only "x" before going silent, so the stall strikes
    // inside the body.
    server.serve("/stalled-body", HttpTestServer::Route::stall("xyz", 1));
    HttpTestServer::Route silent = HttpTestServer::Route::with_status(200, "late");
    // Blocks the /silent handler until released is set, so no head byte ever arrives and the stall
    // strikes while waiting for the head.
    silent.before = [&] {
        std::unique_lock lock(mutex);
        released_changed.wait(lock, [&] { return released; });
    };
    server.serve("/silent", silent);
    // Five bytes at 400 ms apart take about 2 s in all. No gap reaches the 1 s stall timeout, so
    // the transfer must succeed.
    server.serve("/slow", HttpTestServer::Route::dripped("slow!", std::chrono::milliseconds(400)));

    // The 30 s connect timeout keeps connecting from failing first, so only the 1 s stall timeout
    // can end these transfers.
    HttpClient client(HttpClientOptions{.connect_timeout = std::chrono::seconds(30),
                                        .stall_timeout = std::chrono::seconds(1)});
    const auto start = std::chrono::steady_clock::now();
    auto response = client.get(server.base_url() + "/stalled-body");
    ASSERT_TRUE(response) << response.error().text();
    std::string received;
    auto body = response->read_body([&](std::span<const char> chunk) {
        received.append(chunk.data(), chunk.size());
        return true;
    });
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text(),
              "timed out: nothing received for 1 s for url (" + server.base_url() + "/stalled-body)");
    EXPECT_EQ(received, "x");

    auto head = client.get(server.base_url() + "/silent");
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().text(),
              "timed out: nothing received for 1 s for url (" + server.base_url() + "/silent)");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Both held answers are let go, the route's own wait through released, before the slow
    // transfer, so their handlers can finish.
    server.release_stalls();
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    released_changed.notify_all();

    auto slow = client.get(server.base_url() + "/slow");
    ASSERT_TRUE(slow) << slow.error().text();
    EXPECT_EQ(slow->read_text().value_or("?"), "slow!") << "2 s in all, never 1 s without a byte";
}

// Connecting gives up after the connect timeout: a listener whose backlog is full never
// completes the handshake.
TEST(HttpClient, ConnectingTimesOut) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 and four non-blocking connects that are never accepted leave the client's
    // handshake unanswered.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // Fill the backlog with connections that are never accepted.
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        queued.push_back(fd);
    }
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    // The 60 s stall timeout is far longer than the 1 s connect timeout, so only connecting can
    // time out.
    HttpClient client(HttpClientOptions{.connect_timeout = std::chrono::seconds(1),
                                        .stall_timeout = std::chrono::seconds(60)});
    const auto start = std::chrono::steady_clock::now();
    auto response = client.get(url);
    // The time is taken before cleanup. The descriptors are closed before the assertions, so a
    // failing ASSERT cannot leave them open.
    const auto took = std::chrono::steady_clock::now() - start;
    for (int fd : queued)
        ::close(fd);
    ::close(listener);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().text(), "timed out connecting after 1 s for url (" + url + ")");
    EXPECT_LT(took, std::chrono::seconds(10));
}

} // namespace
