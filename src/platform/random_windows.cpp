#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

namespace tamrik::platform {

Expected<std::string> randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(count),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return failOperation("BCryptGenRandom", "status " + std::to_string(static_cast<long>(status)));
    return bytes;
}

}  // namespace tamrik::platform
