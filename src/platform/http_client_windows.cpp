/*
 * Sends one request through synchronous WinHTTP calls: the URL is split, session, connection and
 * request handles are opened in turn, the headers and body go out, and the answer is read in
 * pieces up to the limit. WinHTTP's own time-outs apply to single steps, so a context limited to
 * the request's time-out covers the whole. When that context ends, a ContextWatch closes the
 * request handle under the blocked call; a mutex and a flag keep the handle from being closed
 * twice. Text crosses between UTF-8 and UTF-16 at the edges.
 */
#include "platform/http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include "core/context_watch.h"
#include "core/utf8.h"
#include "platform/system_error.h"

namespace tamrik::platform {
namespace {

// Closes its handle at the end of its scope; null is allowed and closes nothing. Copying is off
// because two owners would close the same handle twice.
struct InternetHandle {
    HINTERNET handle = nullptr;
    explicit InternetHandle(HINTERNET h = nullptr) : handle(h) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (handle) WinHttpCloseHandle(handle);
    }
};

// On Windows a path's native string is a UTF-16 std::wstring, so the path conversions double as
// text conversions, here and in narrow.
std::wstring wide(const std::string& text) { return utf8ToPath(text).native(); }
std::string narrow(const std::wstring& text) { return pathToUtf8(std::filesystem::path(text)); }

HINTERNET openSession() {
    // The system's proxy settings; older systems (and Wine) lack the automatic kind.
    HINTERNET session = WinHttpOpen(L"Tamrik", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        session = WinHttpOpen(L"Tamrik", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    // Null when both attempts failed; the caller then reports the last error, which is that of the
    // second attempt.
    return session;
}

// "HTTP/1.1 200 OK\r\nName: value\r\n..." into name/value pairs.
HttpHeaders parseHeaders(const std::string& raw) {
    HttpHeaders headers;
    // The first line break ends the status line, so parsing begins behind it. In "HTTP/1.1 200
    // OK\r\nA: b\r\n\r\n" it is at 15, the line from 17 gives the pair A and b, and the empty
    // lines after it have no colon and are passed over.
    std::size_t start = raw.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        std::size_t end = raw.find("\r\n", start);
        std::string line = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (auto colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            headers.emplace_back(line.substr(0, colon), value);
        }
        // npos here, when no further line break was found, ends the loop after the last line.
        start = end;
    }
    return headers;
}

}  // namespace

Expected<HttpClientResponse> sendHttpRequest(const Context& context, const HttpClientRequest& request) {
    const std::string what = request.method + " " + request.url;
    auto failure = [&](const std::string& detail, ErrorKind kind = ErrorKind::IO) {
        return failOperation(what, detail, kind);
    };
    // Picks up the thread's last error when called, so it has to follow the failed call directly.
    auto systemFailure = [&] { return failure(systemErrorText(lastSystemError())); };
    if (context.done()) return std::unexpected(context.failure(what));

    std::wstring url = wide(request.url);
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl for a pointer into `url` instead of
    // a copy. The parts are not NUL-terminated and are valid only while `url` is unchanged, so
    // they are copied out below with their lengths.
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = parts.dwSchemeLength = DWORD(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return failure("the address cannot be parsed");
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return failure("only http and https addresses are supported");
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    // Declared before the connection, so destruction closes the connection first and the session
    // last.
    InternetHandle session(openSession());
    if (!session.handle) return systemFailure();
    int timeout = static_cast<int>(request.timeout.count());
    // The four values limit name resolution, connecting, sending and receiving separately, so
    // together they could take longer than the request's time-out.
    if (!WinHttpSetTimeouts(session.handle, timeout, timeout, timeout, timeout)) return systemFailure();
    InternetHandle connection(WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0));
    if (!connection.handle) return systemFailure();
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    // Kept as a raw handle, not an InternetHandle, since the watch may have to close it before the
    // scope ends.
    HINTERNET requestHandle = WinHttpOpenRequest(connection.handle, wide(request.method).c_str(), target.c_str(),
                                                 nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!requestHandle) return systemFailure();

    // The watch closes the request handle when the context or the whole-request time-out ends,
    // which makes a blocked WinHTTP call return; it is closed here otherwise.
    std::mutex handleMutex;
    bool closed = false;
    // Runs from the watch and again at the end of the function; whichever comes first closes the
    // handle, the other finds `closed` set.
    auto closeRequest = [&] {
        std::lock_guard lock(handleMutex);
        if (!closed) WinHttpCloseHandle(requestHandle);
        closed = true;
    };
    Context limited = context.withTimeout(request.timeout);
    // Every return inside the lambda leads to the one closeRequest below it, and the watch's scope
    // has ended by then.
    Expected<HttpClientResponse> outcome = [&]() -> Expected<HttpClientResponse> {
        ContextWatch watch(limited, closeRequest);
        auto transportFailure = [&] {
            // Read before anything else can overwrite it. If the watch has fired, the code only
            // reflects the handle being closed, so the context's own failure is reported instead.
            DWORD code = GetLastError();
            if (watch.fired()) return std::unexpected(limited.failure(what));
            return failure(systemErrorText(static_cast<int>(code)), code == ERROR_WINHTTP_TIMEOUT ? ErrorKind::TimedOut : ErrorKind::IO);
        };
        // The wait for the answer has a time-out of its own, which WinHttpSetTimeouts leaves alone.
        DWORD responseTimeout = static_cast<DWORD>(timeout);
        if (!WinHttpSetTimeouts(requestHandle, timeout, timeout, timeout, timeout) ||
            !WinHttpSetOption(requestHandle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                              sizeof responseTimeout))
            return transportFailure();
        DWORD features = WINHTTP_DISABLE_REDIRECTS | (request.keepAlive ? 0 : WINHTTP_DISABLE_KEEP_ALIVE);
        if (!WinHttpSetOption(requestHandle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features))
            return transportFailure();
        std::wstring headerText;
        for (const auto& [name, value] : request.headers) headerText += wide(name + ": " + value) + L"\r\n";
        if (!request.keepAlive) headerText += L"Connection: close\r\n";
        // A length of -1 lets WinHTTP measure the NUL-terminated text. The two flags replace a
        // header that is already there and add one that is not.
        if (!headerText.empty() &&
            !WinHttpAddRequestHeaders(requestHandle, headerText.c_str(), DWORD(-1),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            return transportFailure();
        // The parameter is not const although the data is only read. Passing the size both as the
        // data's length and as the total says that the whole body goes with this call.
        void* body = request.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data());
        DWORD bodySize = static_cast<DWORD>(request.body.size());
        if (!WinHttpSendRequest(requestHandle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, bodySize, bodySize, 0) ||
            !WinHttpReceiveResponse(requestHandle, nullptr))
            return transportFailure();

        HttpClientResponse response;
        DWORD status = 0, size = sizeof status;
        if (!WinHttpQueryHeaders(requestHandle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return transportFailure();
        response.status = static_cast<int>(status);
        // The first query has no buffer and is expected to fail, leaving the needed size in bytes,
        // NUL included. The second fills the buffer and sets size to the bytes without the NUL:
        // 202 bytes become 101 characters, then 200 bytes trim them to 100.
        size = 0;
        WinHttpQueryHeaders(requestHandle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                            &size, WINHTTP_NO_HEADER_INDEX);
        std::wstring raw(size / sizeof(wchar_t), L'\0');
        if (!WinHttpQueryHeaders(requestHandle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                 raw.data(), &size, WINHTTP_NO_HEADER_INDEX))
            return transportFailure();
        raw.resize(size / sizeof(wchar_t));
        response.headers = parseHeaders(narrow(raw));

        char buffer[65536];
        for (;;) {
            // Waiting for what has arrived, rather than for a full buffer, hands a streamed answer
            // on as it comes.
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(requestHandle, &available)) return transportFailure();
            // Nothing available after a successful query means the answer is complete.
            if (available == 0) break;
            DWORD read = 0;
            // More than the buffer holds is taken in parts; the remainder is reported again in the
            // next round.
            if (!WinHttpReadData(requestHandle, buffer, std::min<DWORD>(available, sizeof buffer), &read))
                return transportFailure();
            if (read == 0) break;
            // The body never exceeds the limit, so this cannot wrap. An answer of exactly
            // maxResponseBytes is not truncated; one further byte finds a room of 0, and the
            // reader gets an empty piece with truncated already set.
            std::size_t room = request.maxResponseBytes - response.body.size();
            bool over = read > room;
            if (over) {
                read = static_cast<DWORD>(room);
                response.truncated = true;
            }
            response.body.append(buffer, read);
            // Asked before the loop ends for a full body, so a reader that refuses the last piece
            // still makes the request fail.
            if (request.onBody && !request.onBody(response, std::string_view(buffer, read)))
                return failure("reading stopped");
            if (over) break;
        }
        return response;
    }();
    closeRequest();
    return outcome;
}

}  // namespace tamrik::platform
