#include "server/static_files.h"

#include "embedded/embedded_files.h"
#include "http/gzip.h"
#include "platform/sha256.h"

namespace tamrik {
namespace {

std::string contentTypeFor(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find_first_of("/\\", dot) != std::string_view::npos) return {};
    std::string_view extension = name.substr(dot);
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".js") return "text/javascript; charset=utf-8";
    if (extension == ".css") return "text/css; charset=utf-8";
    if (extension == ".json") return "application/json; charset=utf-8";
    return {};
}

// If-None-Match holds "*" or a list of tags, each perhaps weak (W/"…"), compared weakly.
bool namesTag(std::string_view ifNoneMatch, std::string_view etag) {
    std::size_t start = 0;
    while (start < ifNoneMatch.size()) {
        std::size_t end = std::min(ifNoneMatch.find(',', start), ifNoneMatch.size());
        std::string_view tag = ifNoneMatch.substr(start, end - start);
        start = end + 1;
        while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
        while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == "*" || tag == etag) return true;
    }
    return false;
}

}  // namespace

StaticFiles::StaticFiles() {
    for (const std::string& name : embeddedPaths("web/")) {
        File file;
        file.bytes = *embeddedFile(name);
        file.contentType = contentTypeFor(name);
        std::string digest = platform::sha256Hex(file.bytes).substr(0, 32);
        file.etag = "\"" + digest + "\"";
        if (!file.contentType.empty()) {
            std::string compressed = gzipCompress(file.bytes);
            if (compressed.size() < file.bytes.size()) {
                file.gzip = std::move(compressed);
                // Another representation, so another tag.
                file.gzipEtag = "\"" + digest + "-gzip\"";
            }
        }
        files_.emplace(name.substr(3), std::move(file));
    }
}

const StaticFiles& StaticFiles::embedded() {
    static const StaticFiles files;
    return files;
}

HttpResponse StaticFiles::reply(const HttpRequest& request) const {
    // A navigation carries no token, so the address the program gives is the page that finds the
    // session (or trades the launch secret for it) and then opens the interface, or says how to get in.
    auto found = files_.find(request.path == "/" ? std::string_view("/launch.html") : std::string_view(request.path));
    if (found == files_.end()) return HttpResponse::text(404, "404 page not found");
    const File& file = found->second;
    bool gzip = !file.gzip.empty() && acceptsGzip(request.header("Accept-Encoding"));
    const std::string& etag = gzip ? file.gzipEtag : file.etag;
    HttpResponse response{200, {}, {}};
    if (!file.contentType.empty()) response.headers.emplace_back("Content-Type", file.contentType);
    // Kept by the browser, but asked about again on every load: a newer program may serve other bytes.
    response.headers.emplace_back("Cache-Control", "no-cache");
    response.headers.emplace_back("ETag", etag);
    if (!file.gzip.empty()) response.headers.emplace_back("Vary", "Accept-Encoding");
    if (namesTag(request.header("If-None-Match"), etag)) {
        response.status = 304;
        return response;
    }
    if (gzip) {
        response.headers.emplace_back("Content-Encoding", "gzip");
        response.body = file.gzip;
    } else {
        response.body = std::string(file.bytes);
    }
    return response;
}

}  // namespace tamrik
