#include "http/gzip.h"

#include <zlib.h>

#include <optional>
#include <stdexcept>

#include "core/text.h"

namespace tamrik {
namespace {

// Whether the Accept-Encoding item for `coding` admits it: nullopt when the header names no such
// item, false when its weight is zero ("q=0", "q=0.000").
std::optional<bool> itemAdmits(std::string_view header, std::string_view coding) {
    std::size_t start = 0;
    while (start <= header.size()) {
        std::size_t end = std::min(header.find(',', start), header.size());
        std::string_view item = header.substr(start, end - start);
        start = end + 1;
        std::size_t semicolon = item.find(';');
        if (item.substr(0, semicolon) != coding) continue;
        std::string_view weight = semicolon == std::string_view::npos ? "" : item.substr(semicolon + 1);
        return !(weight.starts_with("q=0") && weight.find_first_not_of("0.", 2) == std::string_view::npos);
    }
    return std::nullopt;
}

}  // namespace

std::string gzipCompress(std::string_view bytes) {
    z_stream stream{};
    // Window bits 15 + 16: zlib writes the gzip header and trailer instead of its own.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // The output was sized by deflateBound, so one call always finishes.
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

bool acceptsGzip(std::string_view acceptEncoding) {
    std::string header = lowerAscii(std::string(acceptEncoding));
    std::erase_if(header, [](char c) { return c == ' ' || c == '\t'; });
    // A named gzip stands over the wildcard.
    if (auto named = itemAdmits(header, "gzip")) return *named;
    return itemAdmits(header, "*").value_or(false);
}

}  // namespace tamrik
