#include "mcp/mcp_endpoint.h"

#include <atomic>
#include <map>
#include <memory>

#include "core/constant_time.h"
#include "core/hex.h"
#include "core/mutex.h"
#include "core/version.h"
#include "http/http_server.h"
#include "mcp/json_rpc.h"
#include "platform/random.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;

constexpr int kMaxToolCalls = 12;

const char* const kToolName = "maintenance_action";
const char* const kToolDescription =
    "读取当前电脑和本盘资源。安装、保存报告、打开系统工具只生成待用户确认卡片；不得把申请说成执行完成。";

HttpLimits endpointLimits() {
    return {
        .readHeaders = 3s,
        .readRequest = 5s,
        .writeReply = 25s,
        .idle = 3s,
        .bodyBytes = 32768,
        .connections = 64,
        .ioThreads = 1,
        .workers = 16,
        .warmWorkers = 2,
    };
}

// The outcome of one method: a `result` or an `error` member.
struct Answer {
    Json value;
    bool isError = false;
};

Answer rpcError(int code, const std::string& message) { return {{{"code", code}, {"message", message}}, true}; }

Json parseOrNull(const std::string& text) {
    return text.empty() ? Json() : readJson(text, text.size()).value_or(Json());  // a bad value reads as absent
}

std::string negotiatedVersion(const std::string& params) {
    Json value = parseOrNull(params);
    std::string asked = value.is_object() ? inputText(value, "protocolVersion") : std::string();
    for (const char* known : {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"})
        if (asked == known) return asked;
    return "2025-03-26";
}

class Endpoint {
public:
    Endpoint(Context run, Json inputSchema, McpToolCall call, std::string address, std::string token)
        : run_(std::move(run)),
          inputSchema_(std::move(inputSchema)),
          call_(std::move(call)),
          address_(std::move(address)),
          authorization_("Bearer " + token) {}

    ~Endpoint() { stop(); }

    Json entry() const {
        return {
            {"enabled", true},
            {"deferred", false},
            {"type", "http"},
            {"url", "http://" + address_ + "/mcp"},
            {"headers", {{"Authorization", authorization_}}},
        };
    }

    // Closes the listener and every connection, then waits for the call that holds the lock.
    void stop() {
        stopped_ = true;
        if (server) server->shutdown(0ms);
        MutexLock lock(handlerLock_);
    }

    HttpResponse handle(const HttpRequest& request) {
        if (request.host != address_ || request.path != "/mcp" || !request.origin.empty())
            return HttpResponse::text(403, "forbidden");
        if (!constantTimeEquals(request.header("Authorization"), authorization_))
            return HttpResponse::text(403, "forbidden");
        if (request.method != "POST") return HttpResponse::text(405, "method");
        if (expired()) return HttpResponse::text(410, "expired");
        auto message = request.bodyTooLarge ? failOperation("request body", "too large") : decodeJsonRpc(request.body);
        if (!message) return HttpResponse::text(400, "invalid JSON-RPC");
        if (!message->id) return {202, {}, {}};

        MutexLock lock(handlerLock_);
        // The run may have ended while this request waited for the lock; its conversation then
        // belongs to the chat thread again.
        if (expired()) return HttpResponse::text(410, "expired");
        Answer answer = answerMethod(*message);
        std::string body = "{\"jsonrpc\":\"2.0\",\"id\":" + *message->id +
                           (answer.isError ? ",\"error\":" : ",\"result\":") + compactJson(answer.value) + "}\n";
        return {200, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, std::move(body)};
    }

    std::unique_ptr<HttpServer> server;

private:
    bool expired() const { return stopped_ || run_.done(); }

    Answer answerMethod(const JsonRpcMessage& message) REQUIRES(handlerLock_) {
        if (message.method == "ping") return {Json::object()};
        if (message.method == "initialize")
            return {{
                {"protocolVersion", negotiatedVersion(message.params)},
                {"capabilities", {{"tools", Json::object()}}},
                {"serverInfo", {{"name", "tamrik-maintenance"}, {"version", kVersion}}},
            }};
        if (message.method == "tools/list")
            return {{{"tools", Json::array({{
                                   {"name", kToolName},
                                   {"description", kToolDescription},
                                   {"inputSchema", inputSchema_},
                               }})}}};
        if (message.method == "tools/call") return callTool(*message.id, message.params);
        return rpcError(-32601, "method not found");
    }

    Answer callTool(const std::string& id, const std::string& params) REQUIRES(handlerLock_) {
        if (auto cached = cache_.find(id); cached != cache_.end()) return {cached->second};
        Json request = parseOrNull(params);
        const Json* arguments = request.is_object() && request.contains("arguments") ? &request["arguments"] : nullptr;
        if (inputText(request, "name") != kToolName || !arguments || !arguments->is_object())
            return rpcError(-32602, "unknown tool or arguments");
        if (actions_ >= kMaxToolCalls) return rpcError(-32602, "本轮维护动作已达上限，请继续对话");
        ++actions_;
        Json outcome = call_(run_, inputText(*arguments, "action"), *arguments);
        std::string text;
        try {
            text = compactJson(outcome);
        } catch (const Json::exception&) {
            return rpcError(-32603, "cannot encode evidence");
        }
        Json result = {{"content", Json::array({{{"type", "text"}, {"text", std::move(text)}}})}};
        cache_[id] = result;
        return {std::move(result)};
    }

    const Context run_;
    const Json inputSchema_;
    const McpToolCall call_;
    const std::string address_;
    const std::string authorization_;
    std::atomic<bool> stopped_{false};
    Mutex handlerLock_;  // held for everything after the body is read
    std::map<std::string, Json> cache_ GUARDED_BY(handlerLock_);
    int actions_ GUARDED_BY(handlerLock_) = 0;
};

}  // namespace

Expected<McpEndpoint> startMcpEndpoint(const Context& run, Json inputSchema, McpToolCall call) {
    auto server = HttpServer::listen("127.0.0.1", 0, endpointLimits());
    if (!server) return passOn(server);
    auto random = platform::randomBytes(32);
    if (!random) return passOn(random);  // the listener closes with `server`
    std::string address = "127.0.0.1:" + std::to_string((*server)->port());
    auto endpoint = std::make_shared<Endpoint>(run, std::move(inputSchema), std::move(call), std::move(address),
                                               toHex(*random));
    endpoint->server = std::move(*server);
    Endpoint* handling = endpoint.get();  // the server's threads end in `stop`, before the endpoint
    auto started = endpoint->server->start([handling](const HttpRequest& request) { return handling->handle(request); });
    if (!started) return passOn(started);
    return McpEndpoint{endpoint->entry(), [endpoint] { endpoint->stop(); }};
}

}  // namespace tamrik
