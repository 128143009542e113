#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "http/http_server.h"
#include "support/temp_drive.h"

namespace tamrik::fuzzing {

// An address on this computer where nothing listens: a listener's port, closed again.
inline std::string closedLoopbackAddress() {
    auto server = HttpServer::listen("127.0.0.1", 0);
    if (!server) std::abort();
    std::string address = "http://127.0.0.1:" + std::to_string((*server)->port());
    server->reset();
    return address;
}

// Nothing a fuzz input makes the program send may leave this computer: the cloud is a closed
// loopback port, and so is the proxy every other address goes through (a user's own model
// service, for one). Done once per process.
inline void keepTrafficLocal() {
    static const bool done = [] {
        const std::string closed = closedLoopbackAddress();
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            setenv(name, closed.c_str(), 1);
        for (const char* name : {"no_proxy", "NO_PROXY"}) setenv(name, "127.0.0.1,localhost", 1);
        setenv("ORVAN_API_BASE_URL", closed.c_str(), 1);
        setenv("ORVAN_PAY_BASE_URL", closed.c_str(), 1);
        return true;
    }();
    (void)done;
}

// The input up to its next NUL byte, which is taken off `text` with the piece.
inline std::string_view nextPiece(std::string_view& text) {
    const std::size_t end = text.find('\0');
    const std::string_view piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return piece;
}

// The drive folder of this process: empty data folders, made on first use, removed at exit.
inline testing::TempDrive& fuzzDrive() {
    static testing::TempDrive drive;
    return drive;
}

// Actions the fuzz targets never run, whatever the input says.
// - tools.install copies the running program onto the drive and starts the copy; here that is the
//   fuzzer itself: 50 MB copied and a second fuzzer started for each input.
// - processes.inspect, startup.inspect and drivers.inspect read no input, so the fuzzer has nothing
//   to vary, and on Windows they only start PowerShell. A conversation's keywords still run them.
inline constexpr std::array<std::string_view, 4> kSkippedActions = {
    "tools.install", "processes.inspect", "startup.inspect", "drivers.inspect"};

inline bool skippedAction(std::string_view id) {
    return std::ranges::find(kSkippedActions, id) != kSkippedActions.end();
}

}  // namespace tamrik::fuzzing
