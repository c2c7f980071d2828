/*
 * Lets the tests start the local API server and talk to it over HTTP. start_server turns a failed
 * start into a recorded test failure and a null pointer. Client wraps an httplib client and, once
 * a token is set, adds it as a bearer header to GET, POST and PUT. json_of parses an answer's
 * body. Tests call start_server first, build a Client on its base_url, and feed the results to
 * json_of.
 */
#pragma once

// A small HTTP client for the local API server's own tests.
#include "dev_api/server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace dev_api_test {

using Json = nlohmann::json;

inline std::unique_ptr<dev_api::Server> start_server(dev_api::Options options = {}) {
    auto server = dev_api::Server::start(std::move(options));
    if (!server) {
        ADD_FAILURE() << server.error();
        return nullptr;
    }
    return std::move(*server);
}

class Client {
  public:
    explicit Client(const std::string& base_url) : m_http(base_url) { m_http.set_read_timeout(30, 0); }

    void set_token(std::string token) { m_token = std::move(token); }

    httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
        return m_http.Get(path, with_token(std::move(headers)));
    }
    httplib::Result post(const std::string& path, const Json& body) {
        return m_http.Post(path, with_token({}), body.dump(), "application/json");
    }
    httplib::Result put(const std::string& path, const Json& body) {
        return m_http.Put(path, with_token({}), body.dump(), "application/json");
    }
    httplib::Result options(const std::string& path, httplib::Headers headers) {
        return m_http.Options(path, headers);
    }
    httplib::Client& http() { return m_http; }

  private:
    // An empty token adds no header, so set_token with an empty string makes requests
    // unauthenticated again; options() never calls this.
    httplib::Headers with_token(httplib::Headers headers) const {
        if (!m_token.empty()) {
            headers.emplace("Authorization", "Bearer " + m_token);
        }
        return headers;
    }

    httplib::Client m_http;
    std::string m_token;
};

// Returns null after recording a failure when no answer arrived, and a discarded value instead of
// throwing when the body is not JSON.
inline Json json_of(const httplib::Result& result) {
    if (!result) {
        ADD_FAILURE() << "no answer: " << httplib::to_string(result.error());
        return nullptr;
    }
    return Json::parse(result->body, nullptr, false);
}

} // namespace dev_api_test
