#pragma once

#include <string>
#include <string_view>

namespace tamrik {

// The gzip form (RFC 1952) of `bytes`, at zlib's best compression.
std::string gzipCompress(std::string_view bytes);

// Whether a request's Accept-Encoding value admits gzip: named (or "*") without q=0.
bool acceptsGzip(std::string_view acceptEncoding);

}  // namespace tamrik
