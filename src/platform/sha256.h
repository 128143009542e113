#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tamrik::platform {

// Incremental SHA-256, so that files are hashed as streams.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* bytes, std::size_t size);
    // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string hexDigest();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string sha256Hex(std::string_view bytes);

}  // namespace tamrik::platform
