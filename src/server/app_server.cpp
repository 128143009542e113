#include "server/app_server.h"

#include <algorithm>

#include "actions/dispatcher.h"
#include "actions/registry.h"
#include "core/constant_time.h"
#include "core/hex.h"
#include "embedded/embedded_files.h"
#include "platform/browser.h"
#include "platform/launch_file.h"
#include "platform/random.h"
#include "server/static_files.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kRunBodyLimit = 65536;
constexpr std::size_t kRelaunchKeyBytes = 32;

const char* const kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

HttpResponse methodNotAllowed() { return HttpResponse::text(405, "method"); }

HttpResponse sessionRequired() { return HttpResponse::text(403, "需要本机Tamrik会话"); }

}  // namespace

HttpResponse writeJSON(const Json& value) {
    return {200, {{"Content-Type", "application/json; charset=utf-8"}}, replyJson(value)};
}

AppServer::AppServer(Drive& drive, std::string baseAddress, BrowserSession session,
                     std::string relaunchKey)
    : drive_(drive),
      baseAddress_(std::move(baseAddress)),
      hostAndPort_(baseAddress_.substr(baseAddress_.find("://") + 3)),
      session_(std::move(session)),
      relaunchKey_(std::move(relaunchKey)) {}

Expected<std::unique_ptr<AppServer>> AppServer::create(Drive& drive, std::string baseAddress) {
    StaticFiles::embedded();  // the page's files, their tags and compressed forms, made now rather than on the first load
    auto session = BrowserSession::create();
    if (!session) return passOn(session);
    auto key = platform::randomBytes(kRelaunchKeyBytes);
    if (!key) return passOn(key);
    return std::unique_ptr<AppServer>(
        new AppServer(drive, std::move(baseAddress), std::move(*session), toHex(*key)));
}

// In the fragment, so that the secret never reaches a log or a Referer.
std::string AppServer::launchAddress() const { return baseAddress_ + "/#" + session_.launchSecret(); }

void AppServer::openBrowser() { launchFile_ = platform::openBrowser(launchAddress()).value_or(0); }

// The guard in front of every route: only this server's own Host, and no foreign Origin.
HttpResponse AppServer::handle(const HttpRequest& request) {
    if (request.host != hostAndPort_) return HttpResponse::text(403, "仅接受本机Tamrik请求");
    if (!request.origin.empty() && request.origin != baseAddress_) return HttpResponse::text(403, "不接受跨站请求");
    HttpResponse response = route(request);
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // Nothing is kept but the page's own files, which say so themselves.
    bool cacheable = std::ranges::any_of(response.headers, [](const auto& header) { return header.first == "Cache-Control"; });
    if (!cacheable) response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
    return response;
}

std::optional<HttpResponse> AppServer::handleAtOnce(const HttpRequest& request) {
    if (const Route* found = routeOf(request.path); found && found->works) return std::nullopt;
    return handle(request);
}

const AppServer::Route* AppServer::routeOf(std::string_view path) {
    static constexpr Route kRoutes[] = {
        {"/api/session", &AppServer::handleSession, true}, {"/api/run", &AppServer::handleRun, true},
        {"/api/quit", &AppServer::handleQuit, true},       {"/api/launch", &AppServer::handleLaunch, true},
        {"/api/actions", &AppServer::handleActions, false}, {"/api/skills", &AppServer::handleSkills, false},
    };
    auto found = std::ranges::find(kRoutes, path, &Route::path);
    return found == std::end(kRoutes) ? nullptr : found;
}

HttpResponse AppServer::route(const HttpRequest& request) {
    if (const Route* found = routeOf(request.path)) return (this->*found->handler)(request);
    return handleStatic(request);
}

// The launch page posts the secret from its address once and keeps the token of the reply where
// only pages of this origin can read it. No cookie: every port of 127.0.0.1 would get it.
HttpResponse AppServer::handleSession(const HttpRequest& request) {
    if (request.method != "POST") return methodNotAllowed();
    auto token = request.bodyTooLarge ? std::nullopt : session_.trade(request.body);
    if (!token) return HttpResponse::text(403, "启动地址已使用或无效");
    // The launch file has served its purpose.
    if (std::uint64_t file = launchFile_.exchange(0)) platform::LaunchFiles::instance().remove(file);
    return writeJSON(Json{{"token", *token}});
}

HttpResponse AppServer::handleRun(const HttpRequest& request) {
    if (request.method != "POST") return methodNotAllowed();
    if (!session_.admits(request)) return HttpResponse::text(403, "请从本机Tamrik界面发起操作");
    auto body = request.bodyTooLarge ? failOperation("request body", "too large")
                                     : readFirstJsonValue(request.body, kRunBodyLimit);
    auto fieldIs = [&](const char* key, bool (Json::*isType)() const noexcept) {
        return !body->contains(key) || (*body)[key].is_null() || ((*body)[key].*isType)();
    };
    if (!body || !body->is_object() || !fieldIs("action", &Json::is_string) || !fieldIs("input", &Json::is_object))
        return writeJSON(toJson(Result::failure("", errorOf({ErrorKind::InvalidInput, "error.request.malformed", "请求格式不正确"}))));
    std::string id = inputText(*body, "action");
    Json input = body->contains("input") && (*body)["input"].is_object() ? (*body)["input"] : Json::object();
    Context deadline = request.context.withTimeout(60s);
    Result result = runAction(deadline, drive_, id, input);
    deadline.cancel();
    return writeJSON(toJson(std::move(result)));
}

HttpResponse AppServer::handleQuit(const HttpRequest& request) {
    if (request.method != "POST") return methodNotAllowed();
    if (!session_.admits(request)) return sessionRequired();
    HttpResponse reply = writeJSON(toJson(Result::success("app.quit", nullptr)));
    // The shutdown that follows lets this request finish, so the reply still arrives whole.
    quit();
    return reply;
}

// A later start on this drive asks for a browser of its user on this server. Only a holder of the
// key may ask; the new launch's secret goes to the browser alone, never into the reply.
HttpResponse AppServer::handleLaunch(const HttpRequest& request) {
    if (request.method != "POST") return methodNotAllowed();
    if (!relaunch_) return HttpResponse::text(404, "404 page not found");
    if (!constantTimeEquals(request.header("X-Tamrik-Relaunch-Key"), relaunchKey_)) return sessionRequired();
    auto secret = session_.addLaunch();
    if (!secret) return HttpResponse::text(500, "无法生成启动地址");
    relaunch_(baseAddress_ + "/#" + *secret);
    return {204, {}, {}};
}

void AppServer::quit() {
    {
        MutexLock lock(quitMutex_);
        quitting_ = true;
    }
    quitAsked_.notify_all();
}

void AppServer::waitForQuit() {
    MutexLock lock(quitMutex_);
    while (!quitting_) quitAsked_.wait(lock);
}

HttpResponse AppServer::handleActions(const HttpRequest& request) {
    if (request.method != "GET") return methodNotAllowed();
    if (!session_.admits(request)) return sessionRequired();
    // The registry never changes, so neither does its reply.
    static const HttpResponse reply = writeJSON(toJson(Result::success("", actionListJson())));
    return reply;
}

HttpResponse AppServer::handleSkills(const HttpRequest& request) {
    if (request.method != "GET") return methodNotAllowed();
    if (!session_.admits(request)) return sessionRequired();
    // The skills are part of the program, so their reply is made once.
    static const HttpResponse reply = [] {
        Json skills = Json::array();
        for (const std::string& path : skillPaths()) {
            std::string id = path.substr(7, path.size() - 7 - 9);
            skills.push_back({{"content", std::string(*embeddedFile(path))}, {"id", id}});
        }
        return writeJSON(toJson(Result::success("", skills)));
    }();
    return reply;
}

HttpResponse AppServer::handleStatic(const HttpRequest& request) {
    if (request.method != "GET") return methodNotAllowed();
    return StaticFiles::embedded().reply(request);
}

}  // namespace tamrik
