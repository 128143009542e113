#include "localai/bundled_server.h"

namespace tamrik {

ConcurrentMap& bundledKeys() {
    static ConcurrentMap keys;
    return keys;
}

ConcurrentMap& bundledURLs() {
    static ConcurrentMap urls;
    return urls;
}

}  // namespace tamrik
