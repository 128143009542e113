#include "mcp/mcp_endpoint.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <future>
#include <optional>

#include "actions/chat_bridge.h"
#include "chat/tool_schema.h"
#include "mcp/pico_mcp.h"
#include "support/temp_drive.h"
#include "tools/maintenance_tools.h"

namespace tamrik {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

struct Reply {
    int status = 0;  // 0: no reply, the connection was refused or closed
    std::string contentType;
    std::string body;
};

struct Request {
    std::string method = "POST";
    std::string host;           // empty: the endpoint's own address
    std::string path = "/mcp";
    std::string authorization;  // empty: the right bearer header; "-": none
    std::string origin;
    std::string body;
};

// One request over a connection of its own, sent as written.
Reply sendRequest(const std::string& address, const std::string& authorization, const Request& request) {
    try {
        asio::io_context loop;
        beast::tcp_stream stream(loop);
        auto colon = address.rfind(':');
        stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address(address.substr(0, colon)),
                                               static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)))));
        http::request<http::string_body> message{http::string_to_verb(request.method), request.path, 11};
        message.set(http::field::host, request.host.empty() ? address : request.host);
        if (request.authorization != "-")
            message.set(http::field::authorization,
                        request.authorization.empty() ? authorization : request.authorization);
        if (!request.origin.empty()) message.set(http::field::origin, request.origin);
        message.set(http::field::content_type, "application/json");
        message.body() = request.body;
        message.prepare_payload();
        http::write(stream, message);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(1 << 20);
        http::read(stream, buffer, parser);
        auto& response = parser.get();
        return {static_cast<int>(response.result_int()), std::string(response[http::field::content_type]),
                response.body()};
    } catch (const std::exception&) {
        return {};
    }
}

std::string rpc(const std::string& id, const std::string& method, const std::string& params = "") {
    std::string body = "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + method + "\"";
    if (!params.empty()) body += ",\"params\":" + params;
    return body + "}";
}

std::string toolCall(const std::string& id, const std::string& action) {
    return rpc(id, "tools/call", R"({"name":"maintenance_action","arguments":{"action":")" + action + "\"}}");
}

// An endpoint whose tool records its calls and echoes the action; `gate`, when set, runs first.
struct Running {
    Context run = Context::background().withCancel();
    std::atomic<int> calls{0};
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::function<void(const std::string& action)> gate;
    McpEndpoint endpoint;
    std::string address;
    std::string authorization;

    Running() {
        auto started = startMcpEndpoint(run, maintenanceToolSchema(dispatcherChatActions()),
                                        [this](const Context&, const std::string& action, const Json&) {
                                            int now = ++inside;
                                            int most = mostInside.load();
                                            while (now > most && !mostInside.compare_exchange_weak(most, now)) {
                                            }
                                            ++calls;
                                            if (gate) gate(action);
                                            --inside;
                                            return Json{{"ok", true}, {"action", action}, {"note", "<&>"}};
                                        });
        EXPECT_TRUE(started) << started.error().message;
        endpoint = std::move(*started);
        std::string url = endpoint.entry["url"];
        address = url.substr(7, url.size() - 7 - 4);
        authorization = endpoint.entry["headers"]["Authorization"];
    }
    ~Running() {
        if (endpoint.stop) endpoint.stop();
        run.cancel();
    }

    Reply post(const std::string& body) { return sendRequest(address, authorization, {.body = body}); }
    Reply send(const Request& request) { return sendRequest(address, authorization, request); }
};

Json answer(const Reply& reply) { return Json::parse(reply.body, nullptr, false); }

TEST(McpEndpoint, EntryNamesItsLoopbackAddressAndAFreshToken) {
    Running first, second;
    const Json& entry = first.endpoint.entry;
    EXPECT_EQ(entry.dump(), (Json{{"enabled", true},
                                  {"deferred", false},
                                  {"type", "http"},
                                  {"url", "http://" + first.address + "/mcp"},
                                  {"headers", {{"Authorization", first.authorization}}}})
                                .dump());
    EXPECT_TRUE(first.address.starts_with("127.0.0.1:"));
    std::string token = first.authorization.substr(7);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first.address, second.address);
    EXPECT_NE(first.authorization, second.authorization);
}

TEST(McpEndpoint, RefusesEveryRequestItMustNotServe) {
    Running running;
    std::string port = running.address.substr(running.address.find(':') + 1);
    std::string wrongToken = running.authorization;
    wrongToken.back() = wrongToken.back() == '0' ? '1' : '0';
    std::string oversized = rpc("1", "ping", "{\"pad\":\"" + std::string(33000, 'x') + "\"}");
    struct Case {
        const char* name;
        Request request;
        int status;
        std::string body;  // the plain text, or the JSON-RPC error as "code message"
    };
    const Case cases[] = {
        {"host localhost", {.host = "localhost:" + port, .body = rpc("1", "ping")}, 403, "forbidden"},
        {"host without port", {.host = "127.0.0.1", .body = rpc("1", "ping")}, 403, "forbidden"},
        {"other path", {.path = "/mcp/", .body = rpc("1", "ping")}, 403, "forbidden"},
        {"own origin", {.origin = "http://" + running.address, .body = rpc("1", "ping")}, 403, "forbidden"},
        {"foreign origin", {.origin = "http://evil.example", .body = rpc("1", "ping")}, 403, "forbidden"},
        {"no token", {.authorization = "-", .body = rpc("1", "ping")}, 403, "forbidden"},
        {"wrong token", {.authorization = wrongToken, .body = rpc("1", "ping")}, 403, "forbidden"},
        {"bare token", {.authorization = running.authorization.substr(7), .body = rpc("1", "ping")}, 403, "forbidden"},
        {"GET", {.method = "GET"}, 405, "method"},
        {"PUT", {.method = "PUT", .body = rpc("1", "ping")}, 405, "method"},
        {"body over 32 KiB", {.body = oversized}, 400, "invalid JSON-RPC"},
        {"not JSON", {.body = "ping"}, 400, "invalid JSON-RPC"},
        {"empty body", {.body = ""}, 400, "invalid JSON-RPC"},
        {"an array", {.body = "[" + rpc("1", "ping") + "]"}, 400, "invalid JSON-RPC"},
        {"version 1.0", {.body = R"({"jsonrpc":"1.0","id":1,"method":"ping"})"}, 400, "invalid JSON-RPC"},
        {"no version", {.body = R"({"id":1,"method":"ping"})"}, 400, "invalid JSON-RPC"},
        {"method a number", {.body = R"({"jsonrpc":"2.0","id":1,"method":7})"}, 400, "invalid JSON-RPC"},
        {"unknown method", {.body = rpc("1", "resources/list")}, 200, "-32601 method not found"},
        {"other tool", {.body = rpc("2", "tools/call", R"({"name":"shell","arguments":{"action":"system.inspect"}})")},
         200, "-32602 unknown tool or arguments"},
        {"no arguments", {.body = rpc("3", "tools/call", R"({"name":"maintenance_action"})")}, 200,
         "-32602 unknown tool or arguments"},
        {"null arguments", {.body = rpc("4", "tools/call", R"({"name":"maintenance_action","arguments":null})")},
         200, "-32602 unknown tool or arguments"},
        {"array arguments", {.body = rpc("5", "tools/call", R"({"name":"maintenance_action","arguments":[]})")},
         200, "-32602 unknown tool or arguments"},
        {"no params", {.body = rpc("6", "tools/call")}, 200, "-32602 unknown tool or arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply = running.send(c.request);
        EXPECT_EQ(reply.status, c.status);
        if (c.status != 200) {
            EXPECT_EQ(reply.body, c.body + "\n");
            EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
            continue;
        }
        Json message = answer(reply);
        ASSERT_TRUE(message.is_object()) << reply.body;
        EXPECT_EQ(message["error"]["code"].dump() + " " + message["error"].value("message", ""), c.body);
        EXPECT_FALSE(message.contains("result"));
    }
    EXPECT_EQ(running.calls.load(), 0);  // no refusal ran the tool or counted
}

TEST(McpEndpoint, AnswersPingInitializeListAndNotifications) {
    Running running;
    struct Case {
        const char* name;
        std::string body;
        std::string result;  // compact JSON
    };
    std::string server = R"(,"capabilities":{"tools":{}},"serverInfo":{"name":"tamrik-maintenance","version":"0.4.3-preview"}})";
    const Case cases[] = {
        {"ping", rpc("1", "ping"), "{}"},
        {"known version", rpc("2", "initialize", R"({"protocolVersion":"2025-06-18"})"),
         R"({"protocolVersion":"2025-06-18")" + server},
        {"oldest version", rpc("3", "initialize", R"({"protocolVersion":"2024-11-05"})"),
         R"({"protocolVersion":"2024-11-05")" + server},
        {"unknown version", rpc("4", "initialize", R"({"protocolVersion":"2099-01-01"})"),
         R"({"protocolVersion":"2025-03-26")" + server},
        {"version a number", rpc("5", "initialize", R"({"protocolVersion":20250618})"),
         R"({"protocolVersion":"2025-03-26")" + server},
        {"no params", rpc("6", "initialize"), R"({"protocolVersion":"2025-03-26")" + server},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply = running.post(c.body);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.contentType, "application/json");
        EXPECT_EQ(answer(reply)["result"].dump(), c.result);
    }

    Json list = answer(running.post(rpc("\"list\"", "tools/list")));
    ASSERT_EQ(list["result"]["tools"].size(), 1u);
    const Json& tool = list["result"]["tools"][0];
    EXPECT_EQ(tool["name"], "maintenance_action");
    EXPECT_EQ(tool["inputSchema"], maintenanceToolSchema(dispatcherChatActions()));
    EXPECT_EQ(list["id"], "list");

    Reply notification = running.post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(notification.status, 202);
    EXPECT_EQ(notification.body, "");
    Reply unknownNotification = running.post(R"({"jsonrpc":"2.0","method":"tools/call","params":{}})");
    EXPECT_EQ(unknownNotification.status, 202);
    EXPECT_EQ(running.calls.load(), 0);
}

TEST(McpEndpoint, AnswersWithTheIdAsWrittenAndTheOutcomeAsText) {
    Running running;
    Reply reply = running.post(toolCall("1.50", "system.inspect"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body,
              R"({"jsonrpc":"2.0","id":1.50,"result":{"content":[{"type":"text","text":"{\"ok\":true,\"action\":\"system.inspect\",\"note\":\"\\u003c\\u0026\\u003e\"}"}]}})"
              "\n");
}

TEST(McpEndpoint, ARetriedIdIsAnsweredFromTheCacheWithoutRunningAgain) {
    Running running;
    Reply first = running.post(toolCall("7", "system.inspect"));
    Reply again = running.post(toolCall("7", "reports.list"));  // the same id: the first answer
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(running.calls.load(), 1);
    Reply asText = running.post(toolCall("\"7\"", "system.inspect"));  // another id
    EXPECT_NE(answer(asText)["result"], nullptr);
    EXPECT_EQ(running.calls.load(), 2);
}

TEST(McpEndpoint, TheThirteenthCallIsRefusedAndRunsNothing) {
    Running running;
    running.post(rpc("0", "tools/call", R"({"name":"other","arguments":{}})"));  // refused: does not count
    for (int id = 1; id <= 12; ++id) {
        Json message = answer(running.post(toolCall(std::to_string(id), id % 2 ? "wallet.copy" : "system.inspect")));
        EXPECT_TRUE(message.contains("result")) << id;
    }
    Json refused = answer(running.post(toolCall("13", "system.inspect")));
    EXPECT_EQ(refused["error"], (Json{{"code", -32602}, {"message", "本轮维护动作已达上限，请继续对话"}}));
    EXPECT_EQ(running.calls.load(), 12);
    Json cached = answer(running.post(toolCall("3", "system.inspect")));
    EXPECT_EQ(cached["result"]["content"][0]["text"], R"({"ok":true,"action":"wallet.copy","note":"\u003c\u0026\u003e"})");
    EXPECT_TRUE(answer(running.post(toolCall("13", "system.inspect"))).contains("error"));  // errors are not cached
    EXPECT_EQ(running.calls.load(), 12);
}

TEST(McpEndpoint, RequestsAfterTheRunEndedExpire) {
    Running running;
    EXPECT_EQ(running.post(rpc("1", "ping")).status, 200);
    running.run.cancel();
    for (const std::string& body : {rpc("2", "ping"), toolCall("3", "system.inspect")}) {
        Reply reply = running.post(body);
        EXPECT_EQ(reply.status, 410);
        EXPECT_EQ(reply.body, "expired\n");
    }
    EXPECT_EQ(running.send({.method = "GET"}).status, 405);  // the method is looked at first
    EXPECT_EQ(running.calls.load(), 0);
}

// A tool whose calls wait until the test lets them go, one released call at a time.
struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    void operator()() {
        if (!first.exchange(false)) return;
        entered.set_value();
        released.wait();
    }
};

TEST(McpEndpoint, ConcurrentCallsRunOneAfterTheOther) {
    Running running;
    Gate gate;
    running.gate = [&](const std::string&) { gate(); };
    auto slow = std::async(std::launch::async, [&] { return running.post(toolCall("1", "system.inspect")); });
    gate.entered.get_future().wait();
    auto queued = std::async(std::launch::async, [&] { return running.post(toolCall("2", "reports.list")); });
    EXPECT_EQ(queued.wait_for(300ms), std::future_status::timeout);  // held behind the running call
    gate.release.set_value();
    EXPECT_EQ(slow.get().status, 200);
    EXPECT_EQ(queued.get().status, 200);
    EXPECT_EQ(running.calls.load(), 2);
    EXPECT_EQ(running.mostInside.load(), 1);
}

bool accepts(const std::string& address) {
    try {
        asio::io_context loop;
        asio::ip::tcp::socket socket(loop);
        auto colon = address.rfind(':');
        socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address(address.substr(0, colon)),
                                               static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)))));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TEST(McpEndpoint, StopClosesThePort) {
    Running running;
    EXPECT_EQ(running.post(toolCall("1", "system.inspect")).status, 200);
    running.endpoint.stop();
    EXPECT_FALSE(accepts(running.address));
    EXPECT_EQ(running.post(rpc("2", "ping")).status, 0);
    running.endpoint.stop();  // a second stop is harmless
}

TEST(McpEndpoint, StopWaitsForTheCallInProgressAndAQueuedCallNeverRuns) {
    Running running;
    Gate gate;
    std::atomic<bool> slowFinished{false};
    std::vector<std::string> ran;
    running.gate = [&](const std::string& action) {
        ran.push_back(action);
        gate();
        if (action == "system.inspect") slowFinished = true;
    };
    auto slow = std::async(std::launch::async, [&] { return running.post(toolCall("1", "system.inspect")); });
    gate.entered.get_future().wait();
    auto queued = std::async(std::launch::async, [&] { return running.post(toolCall("2", "reports.list")); });
    EXPECT_EQ(queued.wait_for(300ms), std::future_status::timeout);  // waiting for the handler lock
    auto stopping = std::async(std::launch::async, [&] { running.endpoint.stop(); });
    EXPECT_EQ(stopping.wait_for(300ms), std::future_status::timeout);  // the call still runs
    gate.release.set_value();
    stopping.get();
    EXPECT_TRUE(slowFinished);
    EXPECT_FALSE(accepts(running.address));
    Reply late = queued.get();
    EXPECT_TRUE(late.status == 0 || late.status == 410) << late.status;
    EXPECT_EQ(ran, std::vector<std::string>{"system.inspect"});
}

TEST(PicoMcp, ToolCallsGoThroughTheModelBridgeIntoTheConversation) {
    testing::TempDrive drive;
    Context run = Context::background().withCancel();
    ChatSession conversation{.id = "c", .engine = "pico"};
    conversation.actions = &dispatcherChatActions();
    auto endpoint = startPicoMCP(run, drive, conversation);
    ASSERT_TRUE(endpoint) << endpoint.error().message;
    std::string url = endpoint->entry["url"];
    std::string address = url.substr(7, url.size() - 7 - 4);
    std::string authorization = endpoint->entry["headers"]["Authorization"];
    auto call = [&](const std::string& id, const std::string& action) {
        Json message = answer(sendRequest(address, authorization, {.body = toolCall(id, action)}));
        return Json::parse(message["result"]["content"][0]["text"].get<std::string>());
    };
    Json inspected = call("1", "system.inspect");
    EXPECT_EQ(inspected["ok"], true);
    EXPECT_FALSE(inspected["data"].contains("portable_root"));  // the evidence filter ran
    EXPECT_EQ(inspected["data"]["app_version"], "0.4.3-preview");
    EXPECT_EQ(call("2", "wallet.copy"), (Json{{"error", "该动作未开放给 AI；未执行"}, {"ok", false}}));
    EXPECT_EQ(call("3", "report.create"),
              (Json{{"executed", false}, {"ok", true}, {"status", "requires_user_confirmation"}}));
    endpoint->stop();
    run.cancel();
    std::vector<std::string> roles;
    for (const ChatMessage& message : conversation.messages) roles.push_back(message.role + ":" + message.action);
    EXPECT_EQ(roles, (std::vector<std::string>{"action:system.inspect", "proposal:report.create"}));
    ASSERT_EQ(conversation.pending.size(), 1u);
    EXPECT_EQ(conversation.pending[0].action, "report.create");
    EXPECT_FALSE(std::filesystem::exists(drive / "data/reports"));
}

TEST(MaintenanceToolSchema, OffersTheThirteenActionsInByteOrderAndTheLaunchableTools) {
    Json schema = maintenanceToolSchema(dispatcherChatActions());
    EXPECT_EQ(schema["properties"]["action"]["enum"],
              (Json{"drivers.inspect", "models.inspect", "network.diagnose", "network.inspect", "processes.inspect",
                    "report.create", "reports.list", "resources.scan", "startup.inspect", "system.inspect",
                    "tools.catalog", "tools.install", "tools.launch"}));
    Json tools = Json::array();
    for (const std::string& id : builtinToolIDs()) tools.push_back(id);
    EXPECT_EQ(schema["properties"]["tool_id"]["enum"], tools);
    EXPECT_EQ(tools[0], "task-manager");
    std::vector<std::string> keys;
    for (auto& [key, value] : schema.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "properties", "required", "additionalProperties"}));
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["properties"]["package_id"].dump(), R"({"type":"string","enum":["portable-check"]})");
    EXPECT_EQ(schema["required"].dump(), R"(["action"])");
    EXPECT_EQ(schema["additionalProperties"], false);
    schema["required"].push_back("x");
    EXPECT_EQ(maintenanceToolSchema(dispatcherChatActions())["required"].size(), 1u);  // a fresh object each time
}

}  // namespace
}  // namespace tamrik
