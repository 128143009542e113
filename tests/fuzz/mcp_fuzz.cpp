// The agent's MCP endpoint: decodeJsonRpc on the raw input, then the same bytes as JSON-RPC requests
// to a real endpoint from startMcpEndpoint (its handler is only reachable over HTTP), fresh for each
// input so that the call count and the answer cache start empty. The first byte chooses the
// request's method, path and credential; the rest is up to four bodies separated by NUL bytes,
// sent in order.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "mcp/json_rpc.h"
#include "mcp/mcp_endpoint.h"
#include "platform/http_client.h"

using namespace tamrik;

namespace {

constexpr std::size_t kMaxRequests = 4;

// What the conversation's tool hands back, made from the call so that the encoder sees the
// model's own strings.
Json toolStandIn(const Context&, const std::string& action, const Json& arguments) {
    return Json{{"ok", action != "fail"}, {"action", action}, {"data", arguments}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::keepTrafficLocal();
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    (void)decodeJsonRpc(text);

    Context run = Context::background().withCancel();
    Json schema = {{"type", "object"}, {"properties", {{"action", {{"type", "string"}}}}}};
    auto endpoint = startMcpEndpoint(run, schema, toolStandIn);
    if (!endpoint) std::abort();
    const std::string url = endpoint->entry["url"].get<std::string>();
    std::string authorization = endpoint->entry["headers"]["Authorization"].get<std::string>();
    if (flags & 0x01) authorization.pop_back();
    platform::HttpClientRequest request{.method = (flags & 0x02) ? "GET" : "POST",
                                        .url = (flags & 0x04) ? url + "/other" : url,
                                        .headers = {{"Content-Type", "application/json"}},
                                        .timeout = std::chrono::seconds(8)};
    if (!(flags & 0x08)) request.headers.emplace_back("Authorization", authorization);
    if (flags & 0x10) request.headers.emplace_back("Origin", "http://127.0.0.1");

    for (std::size_t sent = 0; sent < kMaxRequests && !text.empty(); ++sent) {
        request.body = std::string(fuzzing::nextPiece(text));
        auto answer = platform::sendHttpRequest(Context::background(), request);
        if (!answer) std::abort();  // the endpoint must answer every request
        if (answer->status == 200 && !Json::accept(answer->body)) std::abort();
    }
    endpoint->stop();
    run.cancel();
    return 0;
}
