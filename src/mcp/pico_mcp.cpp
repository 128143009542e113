#include "mcp/pico_mcp.h"

#include "actions/chat_bridge.h"
#include "chat/model_tool.h"
#include "chat/tool_schema.h"

namespace tamrik {

Expected<McpEndpoint> startPicoMCP(const Context& run, Drive& drive, ChatSession& conversation) {
    return startMcpEndpoint(run, maintenanceToolSchema(dispatcherChatActions()),
                            [&drive, &conversation](const Context& context, const std::string& action,
                                                    const Json& arguments) {
                                return compactEvidence(modelTool(context, drive, conversation, action, arguments));
                            });
}

}  // namespace tamrik
