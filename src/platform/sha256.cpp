#include "platform/sha256.h"

namespace tamrik::platform {

std::string sha256Hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hexDigest();
}

}  // namespace tamrik::platform
