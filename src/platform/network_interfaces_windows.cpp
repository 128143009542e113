#include "platform/network_interfaces.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <memory>

#include "core/utf8.h"
#include "platform/ip_address.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {

std::string addressText(const IP_ADAPTER_UNICAST_ADDRESS& unicast) {
    std::string text = ipAddressText(unicast.Address.lpSockaddr);
    return text.empty() ? text : text + "/" + std::to_string(unicast.OnLinkPrefixLength);
}

}  // namespace

Expected<std::vector<NetworkInterface>> networkInterfaces() {
    const ULONG flags =
        GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_GATEWAYS;
    ULONG size = 16 * 1024;
    std::unique_ptr<unsigned char[]> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the call that sizes it and the one that fills it.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer = std::make_unique<unsigned char[]>(size);
        result = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    }
    std::vector<NetworkInterface> interfaces;
    if (result == ERROR_NO_DATA) return interfaces;
    if (result != NO_ERROR)
        return failSystem("GetAdaptersAddresses", static_cast<int>(result));
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter; adapter = adapter->Next) {
        NetworkInterface entry{.name = adapter->FriendlyName ? pathToUtf8(std::filesystem::path(adapter->FriendlyName))
                                                             : std::string(adapter->AdapterName),
                               .up = adapter->OperStatus == IfOperStatusUp,
                               .loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK};
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            std::string text = addressText(*unicast);
            if (!text.empty()) entry.addresses.push_back(std::move(text));
        }
        for (auto* gateway = adapter->FirstGatewayAddress; gateway; gateway = gateway->Next) {
            std::string text = ipAddressText(gateway->Address.lpSockaddr);
            if (!text.empty()) entry.gateways.push_back(std::move(text));
        }
        interfaces.push_back(std::move(entry));
    }
    return interfaces;
}

}  // namespace tamrik::platform
