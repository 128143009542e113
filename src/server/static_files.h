#pragma once

#include <map>
#include <string>
#include <string_view>

#include "http/http_server.h"

namespace tamrik {

// The page's files (the embedded web/ folder), served so that a browser loads each once: every
// file carries an ETag, and a request that names it in If-None-Match gets 304 without the body.
// Text files are also kept gzip-compressed, for browsers that accept it. The bytes, their tags and
// the compressed forms are made once, at the program's start, and never change.
class StaticFiles {
public:
    // The table of this program's files, built on the first call.
    static const StaticFiles& embedded();

    // The reply to a GET of `request.path`: the file (compressed when the browser accepts it), 304
    // when If-None-Match names that form's tag, or 404.
    HttpResponse reply(const HttpRequest& request) const;

private:
    struct File {
        std::string_view bytes;
        std::string contentType;  // empty for an extension the table does not know
        std::string etag;         // quoted, as sent
        std::string gzip;         // empty when compression does not make the file smaller
        std::string gzipEtag;
    };

    StaticFiles();
    std::map<std::string, File, std::less<>> files_;  // by request path
};

}  // namespace tamrik
