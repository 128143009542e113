#include "platform/name_lookup.h"

#include <netdb.h>
#include <signal.h>

#include <memory>

#include "platform/completion.h"
#include "platform/ip_address.h"

namespace tamrik::platform {
namespace {

// One lookup handed to glibc's asynchronous resolver. The completion notice holds a reference of
// its own, so a caller that gives up early leaves the request valid until the resolver is done.
struct Lookup {
    std::string host;
    addrinfo hints{};
    gaicb request{};
    Completion completion;

    ~Lookup() {
        if (request.ar_result) freeaddrinfo(request.ar_result);
    }
};

void lookupFinished(sigval value) {
    std::unique_ptr<std::shared_ptr<Lookup>> held(static_cast<std::shared_ptr<Lookup>*>(value.sival_ptr));
    (*held)->completion.finish();
}

}  // namespace

Expected<std::vector<std::string>> lookupHost(const Context& context, const std::string& host) {
    if (context.done()) return std::unexpected(context.failure());
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_request = &lookup->hints;

    auto* notice = new std::shared_ptr<Lookup>(lookup);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_value.sival_ptr = notice;
    event.sigev_notify_function = lookupFinished;
    gaicb* requests[] = {&lookup->request};
    if (int code = getaddrinfo_a(GAI_NOWAIT, requests, 1, &event); code != 0) {
        delete notice;
        return failOperation("getaddrinfo_a", gai_strerror(code));
    }
    if (!lookup->completion.wait(context)) {
        // A request the resolver had not begun is withdrawn and its notice never comes.
        if (gai_cancel(&lookup->request) == EAI_CANCELED) delete notice;
        return std::unexpected(context.failure());
    }
    if (int code = gai_error(&lookup->request); code != 0) return failOperation("name lookup", gai_strerror(code));
    std::vector<std::string> addresses;
    for (const addrinfo* entry = lookup->request.ar_result; entry; entry = entry->ai_next) {
        appendIpAddress(addresses, entry->ai_addr);
    }
    return addresses;
}

}  // namespace tamrik::platform
