#pragma once
// The runtime's label bridge as the label program reaches it, for the tests that write through it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/json.h"
#include "support/temp_dir.h"

namespace velquor::test {

// The runtime's label bridge as the label program finds it: its discovery file's address and
// token, and a POST of a JSON body; status 0 when it could not be reached.
struct BridgeReply {
    int status = 0;
    Json body;
};

inline BridgeReply bridge_post(const std::filesystem::path& discovery, const std::string& target, const Json& body) {
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    namespace http = beast::http;
    const Json found = Json::parse(read_file(discovery), nullptr, false);
    const std::string url = found.is_object() ? found.value("url", std::string()) : std::string();
    const std::size_t colon = url.rfind(':');
    if (colon == std::string::npos) return {};
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(5));
    http::request<http::string_body> req{http::verb::post, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set("X-Bridge-Token", found.value("token", std::string()));
    req.set(http::field::content_type, "application/json");
    req.body() = body.dump();
    req.prepare_payload();
    http::response<http::string_body> res;
    beast::flat_buffer buffer;
    beast::error_code failure;
    stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](beast::error_code ec) {
        if (ec) return void(failure = ec);
        http::async_write(stream, req, [&](beast::error_code ec2, std::size_t) {
            if (ec2) return void(failure = ec2);
            http::async_read(stream, buffer, res, [&](beast::error_code ec3, std::size_t) { failure = ec3; });
        });
    });
    io.run_for(std::chrono::seconds(6));
    if (failure || res.result_int() == 0) return {};
    return {static_cast<int>(res.result_int()), Json::parse(res.body(), nullptr, false)};
}

}  // namespace velquor::test
