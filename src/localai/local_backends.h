#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "drive/drive.h"
#include "platform/http_client.h"

namespace tamrik {

// Kind of local inference service ("ollama", "llamacpp") to its base address on this computer
// (tests may move the two ports: see local_backends.cpp).
std::map<std::string, std::string> localBackends();

// The base address of a backend kind: the fixed ones above, or the drive's model server under
// "bundled" while it runs. Any other kind has none.
std::optional<std::string> backendURL(Drive& drive, const std::string& kind);

// Why a backend gets no request: nothing listens on its port, or another account of this computer
// does (or whose listener it is cannot be told).
inline constexpr Message kLocalNotListening{ErrorKind::NotFound, "error.local.not_listening",
                                            "端口 {port} 上没有本地模型服务"};
inline constexpr Message kLocalOtherAccount{ErrorKind::Refused, "error.local.other_account",
                                            "端口 {port} 上的本地模型服务不属于当前用户，未使用"};

// A request for the backend's base address + `path`; the "bundled" kind carries the running
// server's bearer key. Fails with "本盘模型尚未启动" when the kind has no address, and with one of
// the two above unless what listens on its port is this user's.
Expected<platform::HttpClientRequest> localRequest(Drive& drive, const std::string& kind, std::string method,
                                                   const std::string& path, std::string body = {});

// Sends a local request the one way every local request goes: a connection of its own
// (no keep-alive), redirects handed back as answers, the whole exchange bounded by `timeout`,
// and at most 1 MiB of the answer read.
Expected<platform::HttpClientResponse> localHTTP(const Context& context, platform::HttpClientRequest request,
                                                 std::chrono::milliseconds timeout);

inline constexpr std::size_t kLocalAnswerBytes = 1 << 20;

}  // namespace tamrik
