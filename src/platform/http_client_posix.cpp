/*
 * Runs one libcurl transfer per call: the options go on an easy handle, a multi handle drives it
 * on the calling thread, and onHeader and onBody fill a Transfer on the stack as the answer comes
 * in. A poll of the multi interface can be woken by the ContextWatch, so the end of the context
 * cuts a wait short. The handles belong to a single call; calls share only curl's global
 * initialisation. After the loop the outcome is judged in a fixed order: context, reader, then
 * curl's own result.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/context_watch.h"

namespace tamrik::platform {
namespace {

// curl_global_init is not thread-safe; a function-local static runs it exactly once.
void initialiseCurl() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What both curl callbacks receive as their user pointer. It refers to the caller's request
// instead of copying it and must stay in place until the transfer is over.
struct Transfer {
    const HttpClientRequest& request;
    HttpClientResponse response;
    bool stopped = false;  // the reader's callback wanted no more
};

// Hands a piece that was just added to the body to the request's reader; false to stop.
bool handOn(Transfer& transfer, std::string_view piece) {
    // Without a reader every piece counts as accepted.
    if (!transfer.request.onBody || transfer.request.onBody(transfer.response, piece)) return true;
    transfer.stopped = true;
    return false;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    // Cannot wrap below zero, as the body never grows past maxResponseBytes. With a limit of 10
    // and 8 bytes held, room is 2: a piece of 5 adds 2 bytes, sets truncated and ends the
    // transfer.
    std::size_t room = transfer.request.maxResponseBytes - transfer.response.body.size();
    if (bytes > room) {
        transfer.response.body.append(data, room);
        transfer.response.truncated = true;
        handOn(transfer, std::string_view(data, room));
        return CURL_WRITEFUNC_ERROR;  // stop reading: the rest is never wanted
    }
    transfer.response.body.append(data, bytes);
    return handOn(transfer, std::string_view(data, bytes)) ? bytes : CURL_WRITEFUNC_ERROR;
}

// curl calls this once per header line, line ending included. Returning anything but the full byte
// count would abort the transfer, so lines of no interest are accepted as well.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& response = static_cast<Transfer*>(user)->response;
    auto& headers = response.headers;
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.starts_with("HTTP/")) {
        headers.clear();  // a new answer begins (after a 100 Continue)
        // "HTTP/1.1 200 OK": known before the body, for a reader that takes it piece by piece.
        std::size_t space = line.find(' ');
        // atoi stops at the first character that is no digit: "HTTP/1.1 404 Not Found" gives 404,
        // and a line without a space gives 0.
        response.status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        // For a value of nothing but blanks the search returns npos, and erasing that many
        // characters leaves it empty.
        value.erase(0, value.find_first_not_of(" \t"));
        headers.emplace_back(line.substr(0, colon), value);
    }
    return size * count;
}

template <class T>
bool set(CURL* easy, CURLoption option, T value) {
    // curl_easy_setopt is variadic and converts nothing, so T has to be exactly the type the
    // option expects: hence 1L rather than 1, and the cast to curl_off_t for the body size.
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

Expected<HttpClientResponse> sendHttpRequest(const Context& context, const HttpClientRequest& request) {
    initialiseCurl();
    const std::string what = request.method + " " + request.url;
    auto failure = [&](const std::string& detail, ErrorKind kind = ErrorKind::IO) {
        return failOperation(what, detail, kind);
    };
    if (context.done()) return std::unexpected(context.failure(what));

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return failure("out of memory");

    Transfer transfer{request, {}};
    std::unique_ptr<curl_slist, ListDeleter> headers;
    // The list stays owned by `headers` even when an append fails, so lines added earlier are
    // still freed.
    auto addHeader = [&](const std::string& line) {
        // Appending returns the list's head, which changes only when the list was empty.
        curl_slist* list = curl_slist_append(headers.get(), line.c_str());
        if (list && !headers) headers.reset(list);
        return list != nullptr;
    };
    // Once false, ok stays false and short-circuits all later steps, so a single check before the
    // start covers the whole preparation.
    bool ok = true;
    for (const auto& [name, value] : request.headers) ok = ok && addHeader(name + ": " + value);
    // curl would otherwise add "Expect: 100-continue" to larger bodies and wait for it.
    ok = ok && addHeader("Expect:");
    if (!request.keepAlive) ok = ok && addHeader("Connection: close");

    // curl writes its detailed message here during the transfer. It starts out empty, which later
    // tells whether there is a message to prefer over the generic text.
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    // curl copies the URL and method strings but keeps only pointers to the header list, the error
    // buffer and the Transfer, so these must live until the transfer ends. NOSIGNAL keeps curl
    // from using signals for time-outs, which a program with several threads could not bear.
    ok = ok && set(handle, CURLOPT_URL, request.url.c_str()) && set(handle, CURLOPT_PROTOCOLS_STR, "http,https") &&
         set(handle, CURLOPT_NOSIGNAL, 1L) && set(handle, CURLOPT_FOLLOWLOCATION, 0L) &&
         set(handle, CURLOPT_SSL_VERIFYPEER, 1L) && set(handle, CURLOPT_SSL_VERIFYHOST, 2L) &&
         set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())) &&
         set(handle, CURLOPT_ERRORBUFFER, errorText) && set(handle, CURLOPT_HTTPHEADER, headers.get()) &&
         set(handle, CURLOPT_WRITEFUNCTION, onBody) && set(handle, CURLOPT_WRITEDATA, &transfer) &&
         set(handle, CURLOPT_HEADERFUNCTION, onHeader) && set(handle, CURLOPT_HEADERDATA, &transfer) &&
         set(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // The method name alone would leave curl waiting for a body that an answer to HEAD does not
    // have.
    if (request.method == "HEAD") ok = ok && set(handle, CURLOPT_NOBODY, 1L);
    // The body is not copied either. Its size is given explicitly because it may contain NUL
    // bytes, where curl would otherwise stop counting. POSTFIELDS implies POST, but CUSTOMREQUEST
    // still decides the method that is sent.
    if (!request.body.empty())
        ok = ok && set(handle, CURLOPT_POSTFIELDS, request.body.data()) &&
             set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (!request.keepAlive) ok = ok && set(handle, CURLOPT_FORBID_REUSE, 1L);
    if (!ok) return failure("the request could not be prepared");
    if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return failure("the request could not be started");

    CURLcode result = CURLE_OK;
    {
        // The multi loop sleeps in curl_multi_poll; the end of the context wakes it.
        ContextWatch watch(context, [&multi] { curl_multi_wakeup(multi.get()); });
        // Each round moves the transfer on, collects its result if it has finished, and then
        // sleeps until there is socket activity, a wakeup or one second has passed. A wakeup sent
        // just before the poll is not lost: it makes that poll return at once.
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
                if (message->msg == CURLMSG_DONE) result = message->data.result;
            if (running == 0 || context.done()) break;
            if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
        }
    }
    // An easy handle has to leave the multi handle before either is cleaned up.
    curl_multi_remove_handle(multi.get(), handle);
    if (context.done()) return std::unexpected(context.failure(what));
    // A reader that stops also surfaces as CURLE_WRITE_ERROR, so this comes before the look at
    // curl's result; it applies even when the answer was truncated as well.
    if (transfer.stopped) return failure("reading stopped");
    // onBody ends a too long answer with a write error on purpose; together with truncated that is
    // a success with a shortened body.
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.response.truncated))
        return failure(errorText[0] ? errorText : curl_easy_strerror(result),
                       result == CURLE_OPERATION_TIMEDOUT ? ErrorKind::TimedOut : ErrorKind::IO);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);
    return std::move(transfer.response);
}

}  // namespace tamrik::platform
