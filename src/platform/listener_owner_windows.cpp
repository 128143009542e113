#include "platform/listener_owner.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/unique_handle.h"

namespace tamrik::platform {
namespace {

// One address family's table of listeners with their processes, or none when it cannot be read.
// The table may grow between asking its size and reading it, so that is tried a few times.
std::optional<std::vector<DWORD>> listenerTable(ULONG family) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = 0;
        GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        std::vector<DWORD> table((size + sizeof(DWORD) - 1) / sizeof(DWORD) + 1);
        size = static_cast<DWORD>(table.size() * sizeof(DWORD));
        DWORD result = GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == NO_ERROR) return table;
        if (result != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    }
    return std::nullopt;
}

std::uint16_t portOf(DWORD tablePort) { return ntohs(static_cast<u_short>(tablePort)); }

// The processes listening on `port` for connections to 127.0.0.1 (on it, on every address, or on
// IPv6's every address or ::ffff:127.0.0.1), added to `owners`; false when a table cannot be read.
bool addListenerProcesses(std::uint16_t port, std::vector<DWORD>& owners) {
    auto ipv4 = listenerTable(AF_INET);
    auto ipv6 = listenerTable(AF_INET6);
    if (!ipv4 || !ipv6) return false;
    const auto& rows4 = *reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(ipv4->data());
    for (DWORD i = 0; i < rows4.dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = rows4.table[i];
        if (portOf(row.dwLocalPort) != port) continue;
        if (row.dwLocalAddr == htonl(INADDR_LOOPBACK) || row.dwLocalAddr == htonl(INADDR_ANY))
            owners.push_back(row.dwOwningPid);
    }
    const UCHAR any[16] = {};
    const UCHAR mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    const auto& rows6 = *reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(ipv6->data());
    for (DWORD i = 0; i < rows6.dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = rows6.table[i];
        if (portOf(row.dwLocalPort) != port) continue;
        if (std::equal(any, any + 16, row.ucLocalAddr) || std::equal(mapped, mapped + 16, row.ucLocalAddr))
            owners.push_back(row.dwOwningPid);
    }
    return true;
}

// The TOKEN_USER of a process's token, or none when the process or its token cannot be opened.
std::optional<std::vector<BYTE>> tokenUser(HANDLE process) {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &opened)) return std::nullopt;
    UniqueHandle token(opened);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> user(size);
    if (!GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return std::nullopt;
    return user;
}

PSID sidOf(std::vector<BYTE>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

// A process whose token names this process's user. One that cannot be opened (another user's,
// without rights over it) or whose token cannot be read is not.
bool runsAsThisUser(DWORD processId, std::vector<BYTE>& self) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return false;
    auto user = tokenUser(process.get());
    return user && EqualSid(sidOf(*user), sidOf(self));
}

}  // namespace

ListenerOwner loopbackListenerOwner(std::uint16_t port) {
    std::vector<DWORD> owners;
    if (!addListenerProcesses(port, owners)) return ListenerOwner::Other;
    if (owners.empty()) return ListenerOwner::Nobody;
    auto self = tokenUser(GetCurrentProcess());
    if (!self) return ListenerOwner::Other;
    for (DWORD owner : owners) {
        // Windows names the process of every listener. Wine 8 names none (process id 0), as its
        // server holds every socket; refusing those would leave the Windows build no local model
        // under Wine, so such a listener is taken as this user's.
        if (owner == 0) continue;
        if (!runsAsThisUser(owner, *self)) return ListenerOwner::Other;
    }
    return ListenerOwner::ThisAccount;
}

}  // namespace tamrik::platform
