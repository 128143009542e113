#include "platform/name_lookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

#include "core/utf8.h"
#include "platform/completion.h"
#include "platform/ip_address.h"
#include "platform/system_error.h"

// Exported by ws2_32 since Windows 8, missing from the MinGW header.
extern "C" int WSAAPI GetAddrInfoExCancel(LPHANDLE handle);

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
    DWORD error = 0;
    Completion completion;

    ~Lookup() {
        if (result) FreeAddrInfoExW(result);
    }
};

void CALLBACK lookupFinished(DWORD error, DWORD, LPWSAOVERLAPPED overlapped) {
    std::shared_ptr<Lookup> lookup = std::move(reinterpret_cast<Lookup*>(overlapped)->self);
    lookup->error = error;
    lookup->completion.finish();
}

// Winsock stays started for the life of the program once a lookup has needed it.
Expected<void> startWinsock() {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) return failSystem("WSAStartup", started);
    return {};
}

Expected<std::vector<std::string>> addressesOf(const ADDRINFOEXW* list, DWORD error) {
    if (error != 0) return failSystem("GetAddrInfoExW", static_cast<int>(error));
    std::vector<std::string> addresses;
    // The MinGW header declares the link under a misspelt struct name.
    for (const ADDRINFOEXW* entry = list; entry; entry = reinterpret_cast<const ADDRINFOEXW*>(entry->ai_next)) {
        appendIpAddress(addresses, entry->ai_addr);
    }
    return addresses;
}

}  // namespace

Expected<std::vector<std::string>> lookupHost(const Context& context, const std::string& host) {
    if (context.done()) return std::unexpected(context.failure());
    if (auto winsock = startWinsock(); !winsock) return passOn(winsock);
    auto lookup = std::make_shared<Lookup>();
    lookup->host = utf8ToPath(host).wstring();
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->self = lookup;
    int code = GetAddrInfoExW(lookup->host.c_str(), nullptr, NS_ALL, nullptr, &lookup->hints, &lookup->result,
                              nullptr, &lookup->overlapped,
                              reinterpret_cast<LPLOOKUPSERVICE_COMPLETION_ROUTINE>(lookupFinished), &lookup->cancelHandle);
    if (code != WSA_IO_PENDING) {
        lookup->self.reset();  // answered at once: no completion routine follows
        return addressesOf(lookup->result, code);
    }
    if (!lookup->completion.wait(context)) {
        GetAddrInfoExCancel(&lookup->cancelHandle);  // fails only when the lookup has just ended
        return std::unexpected(context.failure());
    }
    return addressesOf(lookup->result, lookup->error);
}

}  // namespace tamrik::platform
