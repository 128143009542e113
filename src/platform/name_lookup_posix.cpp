#include "platform/name_lookup.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tamrik::platform {
namespace {

// One lookup handed to glibc's asynchronous resolver. The completion notice holds a reference of
// its own, so a caller that gives up early leaves the request valid until the resolver is done.
struct Lookup {
    std::string host;
    addrinfo hints{};
    gaicb request{};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;

    ~Lookup() {
        if (request.ar_result) freeaddrinfo(request.ar_result);
    }
};

void lookupFinished(sigval value) {
    auto* held = static_cast<std::shared_ptr<Lookup>*>(value.sival_ptr);
    {
        std::lock_guard lock((*held)->mutex);
        (*held)->done = true;
    }
    (*held)->finished.notify_all();
    delete held;
}

std::vector<std::string> addressTexts(const addrinfo* list) {
    std::vector<std::string> texts;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* bytes = nullptr;
        if (entry->ai_family == AF_INET) bytes = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        if (entry->ai_family == AF_INET6) bytes = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        if (!bytes || !inet_ntop(entry->ai_family, bytes, text, sizeof text)) continue;
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.emplace_back(text);
    }
    return texts;
}

}  // namespace

Expected<std::vector<std::string>> lookupHost(const Context& context, const std::string& host) {
    if (context.done()) return fail(context.reason());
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
        return fail(std::string("getaddrinfo_a: ") + gai_strerror(code));
    }

    Context::Subscription woken = context.onDone([&lookup] {
        std::lock_guard lock(lookup->mutex);
        lookup->finished.notify_all();
    });
    std::unique_lock lock(lookup->mutex);
    auto finishedOrEnded = [&] { return lookup->done || context.done(); };
    if (auto deadline = context.deadline())
        lookup->finished.wait_until(lock, *deadline, finishedOrEnded);
    else
        lookup->finished.wait(lock, finishedOrEnded);
    if (!lookup->done) {
        lock.unlock();
        // A request the resolver had not begun is withdrawn and its notice never comes.
        if (gai_cancel(&lookup->request) == EAI_CANCELED) delete notice;
        return fail(context.done() ? context.reason() : "context deadline exceeded");
    }
    if (int code = gai_error(&lookup->request); code != 0) return fail(gai_strerror(code));
    return addressTexts(lookup->request.ar_result);
}

}  // namespace tamrik::platform
