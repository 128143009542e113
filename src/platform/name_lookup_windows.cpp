#include "platform/name_lookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/utf8.h"
#include "platform/windows_error.h"

namespace tamrik::platform {
namespace {

// One asynchronous GetAddrInfoExW call. The completion routine runs once for every call that
// went pending (also after a cancel) and drops `self`, so a caller that gives up early leaves the
// lookup valid until the system is done with it.
struct Lookup {
    WSAOVERLAPPED overlapped{};  // first, so that the completion routine finds the lookup from it
    std::wstring host;
    ADDRINFOEXW hints{};
    ADDRINFOEXW* result = nullptr;
    HANDLE cancelHandle = nullptr;
    std::shared_ptr<Lookup> self;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    DWORD error = 0;

    ~Lookup() {
        if (result) FreeAddrInfoExW(result);
    }
};

void CALLBACK lookupFinished(DWORD error, DWORD, LPWSAOVERLAPPED overlapped) {
    std::shared_ptr<Lookup> lookup = std::move(reinterpret_cast<Lookup*>(overlapped)->self);
    {
        std::lock_guard lock(lookup->mutex);
        lookup->done = true;
        lookup->error = error;
    }
    lookup->finished.notify_all();
}

std::vector<std::string> addressTexts(const ADDRINFOEXW* list) {
    std::vector<std::string> texts;
    for (const ADDRINFOEXW* entry = list; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* bytes = nullptr;
        if (entry->ai_family == AF_INET) bytes = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        if (entry->ai_family == AF_INET6) bytes = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        if (!bytes || !inet_ntop(entry->ai_family, bytes, text, sizeof text)) continue;
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.emplace_back(text);
    }
    return texts;
}

// Winsock stays started for the life of the program once a lookup has needed it.
Expected<void> startWinsock() {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) return std::unexpected(Error{"WSAStartup: " + windowsErrorText(started), started});
    return {};
}

}  // namespace

Expected<std::vector<std::string>> lookupHost(const Context& context, const std::string& host) {
    if (context.done()) return fail(context.reason());
    if (auto winsock = startWinsock(); !winsock) return std::unexpected(winsock.error());
    auto lookup = std::make_shared<Lookup>();
    lookup->host = utf8ToPath(host).wstring();
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->self = lookup;
    int code = GetAddrInfoExW(lookup->host.c_str(), nullptr, NS_ALL, nullptr, &lookup->hints, &lookup->result,
                              nullptr, &lookup->overlapped, lookupFinished, &lookup->cancelHandle);
    if (code != WSA_IO_PENDING) {
        lookup->self.reset();  // answered at once: no completion routine follows
        if (code != 0) return std::unexpected(Error{windowsErrorText(code), code});
        return addressTexts(lookup->result);
    }

    Context::Subscription woken = context.onDone([&lookup] {
        std::lock_guard lock(lookup->mutex);
        lookup->finished.notify_all();
    });
    std::unique_lock lock(lookup->mutex);
    auto finishedOrEnded = [&] { return lookup->done || context.done(); };
    if (auto deadline = context.deadline())
        lookup->finished.wait_until(lock, *deadline, finishedOrEnded);
    else
        lookup->finished.wait(lock, finishedOrEnded);
    if (!lookup->done) {
        lock.unlock();
        GetAddrInfoExCancel(&lookup->cancelHandle);  // failing only when the lookup has just ended
        return fail(context.done() ? context.reason() : "context deadline exceeded");
    }
    if (lookup->error != 0) return std::unexpected(Error{windowsErrorText(lookup->error), static_cast<int>(lookup->error)});
    return addressTexts(lookup->result);
}

}  // namespace tamrik::platform
