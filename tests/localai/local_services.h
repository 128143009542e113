#pragma once

#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/utf8.h"
#include "localai/bundled_server.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/processors.h"
#include "support/scoped_variable.h"
#include "support/temp_drive.h"

namespace tamrik::testing {

// A loopback port nobody listens on once this returns.
inline int unusedPort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// A stand-in service (tests/fixtures) started for one test and ended with it. The constructor
// returns once the stand-in listens: it tells its port over a loopback connection to a port of
// the test's, named in STANDIN_ANNOUNCE_PORT.
class StandIn {
public:
    StandIn(const std::string& fixture, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment = {}, const std::filesystem::path& workingDirectory = {}) {
        namespace asio = boost::asio;
        asio::io_context io;
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        std::vector<std::string> variables = platform::environmentEntries();
        variables.push_back("STANDIN_ANNOUNCE_PORT=" + std::to_string(acceptor.local_endpoint().port()));
        variables.insert(variables.end(), environment.begin(), environment.end());
        auto child = platform::startProcess({.program = fixturePath(fixture),
                                             .arguments = arguments,
                                             .workingDirectory = workingDirectory,
                                             .environment = variables});
        if (!child) return;
        child_ = std::move(*child);
        asio::ip::tcp::socket socket(io);
        boost::system::error_code error = asio::error::timed_out;
        acceptor.async_accept(socket, [&](boost::system::error_code accepted) { error = accepted; });
        io.run_for(std::chrono::seconds(30));
        std::string line;
        if (!error) asio::read_until(socket, asio::dynamic_buffer(line), "\n", error);
        if (!error) port_ = std::stoi(line);
    }
    ~StandIn() {
        if (!child_) return;
        child_->kill();
        child_->wait(Context::background().withTimeout(std::chrono::seconds(10)));
    }
    StandIn(StandIn&&) = default;
    StandIn& operator=(StandIn&&) = delete;

    int port() const { return port_; }  // 0 when it never listened
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::unique_ptr<platform::ChildProcess> child_;
    int port_ = 0;
};

// Points "ollama" and "llamacpp" at ports of the test's, closed unless given, so that no test
// meets a service that happens to run on this computer.
class LocalBackendPorts {
public:
    explicit LocalBackendPorts(int ollama = unusedPort(), int llamacpp = unusedPort())
        : variable_("TAMRIK_TEST_LOCAL_BACKENDS",
                    ("ollama=" + std::to_string(ollama) + ",llamacpp=" + std::to_string(llamacpp)).c_str()) {}

private:
    ScopedVariable variable_;
};

inline const std::string kStandInKey = std::string(32, 'a') + std::string(32, '7');

// The 19 arguments the drive's runtime gives llama-server.
inline std::vector<std::string> llamaServerArguments(const std::string& model, const std::string& alias, int port,
                                                     int gpuLayers = 0) {
    int threads = std::clamp(platform::availableProcessors() / 2, 1, 8);
    std::vector<std::string> arguments = {"-m",     model,       "--alias", alias,
                                          "--host", "127.0.0.1", "--port",  std::to_string(port)};
    arguments.insert(arguments.end(), {"-c", "4096", "-t", std::to_string(threads), "-ngl", std::to_string(gpuLayers)});
    arguments.insert(arguments.end(), {"--jinja", "--reasoning-budget", "0", "--cors-origins", "localhost"});
    return arguments;
}

// The llama-server stand-in started as the drive's runtime starts it, in the engine folder
// runtime/engine of `drive`, where its mode file gets `mode` (empty: a server that works).
inline StandIn startLlamaStandIn(const TempDrive& drive, const std::string& alias, const std::string& mode = {}) {
    drive.write("models/m.gguf", "GGUF");
    drive.write("runtime/engine/standin-mode.txt", mode);
    return StandIn("llama_server_standin",
                   llamaServerArguments(pathToUtf8(drive / "models/m.gguf"), alias, unusedPort()),
                   {"LLAMA_API_KEY=" + kStandInKey}, drive / "runtime/engine");
}

// What a stand-in recorded, one JSON object a line.
inline std::vector<Json> recordedLines(const std::filesystem::path& file) {
    std::vector<Json> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(Json::parse(line));
    return lines;
}

}  // namespace tamrik::testing
