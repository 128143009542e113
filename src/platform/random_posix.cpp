#include "platform/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace tamrik::platform {

Expected<std::string> randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        return failOperation("RAND_bytes", text);
    }
    return bytes;
}

}  // namespace tamrik::platform
