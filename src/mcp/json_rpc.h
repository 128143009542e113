#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tamrik {

// One JSON-RPC 2.0 message. The id and the parameters stay as the JSON text the client sent: an id
// is answered and remembered exactly as written.
struct JsonRpcMessage {
    std::optional<std::string> id;  // absent for a notification
    std::string method;
    std::string params;  // empty when absent
};

// Decodes the first JSON value of `body`, which must be an object with `jsonrpc` "2.0" and, when
// present, a string `method`; whatever follows that value is ignored.
Expected<JsonRpcMessage> decodeJsonRpc(std::string_view body);

}  // namespace tamrik
