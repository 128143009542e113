// The yardstick for bench/http_load: the least an asynchronous Beast server on two threads does to
// answer every request on a kept-alive connection with the same stored body. Not part of Tamrik.
// Usage: tamrik_bench_http_responder <body file>; prints its port, serves until killed.
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>  // before Boost 1.74's Asio, which uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, const std::string& body) : stream_(std::move(socket)), body_(body) {}

    void read() {
        request_ = {};
        http::async_read(stream_, buffer_, request_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (!error) self->write();
        });
    }

private:
    void write() {
        reply_ = {http::status::ok, request_.version()};
        reply_.set(http::field::content_type, "application/json; charset=utf-8");
        reply_.keep_alive(request_.keep_alive());
        reply_.body() = body_;
        reply_.prepare_payload();
        http::async_write(stream_, reply_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (!error && self->reply_.keep_alive()) self->read();
        });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    http::response<http::string_body> reply_;
    const std::string& body_;
};

void accept(tcp::acceptor& acceptor, asio::io_context& io, const std::string& body) {
    acceptor.async_accept(asio::make_strand(io), [&](beast::error_code error, tcp::socket socket) {
        if (!error) std::make_shared<Connection>(std::move(socket), body)->read();
        accept(acceptor, io, body);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tamrik_bench_http_responder <body file>\n";
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string body{std::istreambuf_iterator<char>(file), {}};
    asio::io_context io(2);
    tcp::acceptor acceptor(asio::make_strand(io), {asio::ip::make_address("127.0.0.1"), 0});
    std::cout << acceptor.local_endpoint().port() << std::endl;
    accept(acceptor, io, body);
    std::thread second([&] { io.run(); });
    io.run();
    second.join();
}
