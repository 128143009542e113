#pragma once

#include <filesystem>

#include "chat/chat_session.h"
#include "core/context.h"
#include "mcp/mcp_endpoint.h"

namespace tamrik {

// The maintenance tool for one agent run: each call goes through `modelTool` on `conversation`,
// which the caller holds under its chat lock until `stop` has returned. Tool calls run in `run`.
Expected<McpEndpoint> startPicoMCP(const Context& run, Drive& drive, ChatSession& conversation);

}  // namespace tamrik
