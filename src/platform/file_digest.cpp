#include "platform/file_digest.h"

#include <algorithm>
#include <vector>

#include "platform/sha256.h"

namespace tamrik::platform {

Expected<std::string> sha256OfFile(ReadableFile& file, std::uint64_t maxBytes) {
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t total = 0; total < maxBytes;) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), maxBytes - total));
        auto n = file.read(buffer.data(), want);
        if (!n) return passOn(n);
        if (*n == 0) break;
        hash.update(buffer.data(), *n);
        total += *n;
    }
    return hash.hexDigest();
}

}  // namespace tamrik::platform
