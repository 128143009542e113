#pragma once

#include <functional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"

namespace tamrik {

// What the endpoint's one tool does with a call: the action id and the model's whole argument
// object in, the outcome for the model out. Calls come one at a time, in the run's context.
using McpToolCall = std::function<Json(const Context& run, const std::string& action, const Json& arguments)>;

struct McpEndpoint {
    Json entry;                 // the agent configuration's server entry: address and bearer header
    std::function<void()> stop;  // closes the server and waits for a call in progress; idempotent
};

// Serves the tool `maintenance_action` over MCP (JSON-RPC 2.0 over HTTP) on a fresh loopback port
// with a fresh bearer token until `stop` or the end of `run`; `inputSchema` is the tool's argument
// schema. At most twelve tool calls run; a retried request id gets the answer it got before.
Expected<McpEndpoint> startMcpEndpoint(const Context& run, Json inputSchema, McpToolCall call);

}  // namespace tamrik
