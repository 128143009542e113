#include "http/loopback_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tamrik {

namespace asio = boost::asio;
namespace beast = boost::beast;

Expected<int> postToLoopback(std::uint16_t port, const std::string& target,
                             const std::vector<std::pair<std::string, std::string>>& headers,
                             std::chrono::milliseconds timeout) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    beast::http::request<beast::http::empty_body> request(beast::http::verb::post, target, 11);
    request.set(beast::http::field::host, host);
    request.set(beast::http::field::connection, "close");
    for (const auto& [name, value] : headers) request.set(name, value);
    request.prepare_payload();
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> response;
    beast::error_code failure;
    // One deadline for the whole exchange; the handlers run on this thread, inside io.run().
    stream.expires_after(timeout);
    stream.async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), [&](beast::error_code error) {
        if (error) {
            failure = error;
            return;
        }
        beast::http::async_write(stream, request, [&](beast::error_code error, std::size_t) {
            if (error) {
                failure = error;
                return;
            }
            beast::http::async_read(stream, buffer, response,
                                    [&](beast::error_code error, std::size_t) { failure = error; });
        });
    });
    io.run();
    if (failure) return fail(ErrorKind::IO, "error.loopback.failed", "无法连接本机 {address}：{detail}",
                             {{"address", host}, {"detail", failure.message()}});
    return static_cast<int>(response.result_int());
}

}  // namespace tamrik
