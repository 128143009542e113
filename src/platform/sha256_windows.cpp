#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include "core/hex.h"

namespace tamrik::platform {
namespace {

// The algorithm provider is opened once and shared by every hash.
BCRYPT_ALG_HANDLE sha256Provider() {
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        return handle;
    }();
    return provider;
}

}  // namespace

struct Sha256::Impl {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Impl() {
        if (hash) BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    BCryptCreateHash(sha256Provider(), &impl_->hash, nullptr, 0, nullptr, 0, 0);
}

Sha256::~Sha256() = default;

void Sha256::update(const void* bytes, std::size_t size) {
    auto* data = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        BCryptHashData(impl_->hash, const_cast<PUCHAR>(data), chunk, 0);
        data += chunk;
        size -= chunk;
    }
}

std::string Sha256::hexDigest() {
    unsigned char digest[32] = {};
    BCryptFinishHash(impl_->hash, digest, sizeof digest, 0);
    return toHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace tamrik::platform
