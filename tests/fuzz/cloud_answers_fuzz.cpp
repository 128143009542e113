// The decoders of the cloud service's answers, driven through their public callers against an
// in-process stand-in for the service. The first byte picks the caller; the rest is the stand-in's
// answers separated by NUL bytes, handed out in the order the requests arrive. An answer that
// begins "HTTP/<status> " has that final status (2xx to 5xx), any other is a 200; once they run out the stand-in
// answers 404.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "chat/chat_session.h"
#include "chat/cloud_conversation.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_models.h"
#include "cloud/wallet.h"
#include "fuzz/fuzz_support.h"

using namespace tamrik;

namespace {

const char* const kStoredKey = R"({"apiKey":"sk-fuzz-0123456789","walletId":"wallet-1"})";
const char* const kPendingRotation =
    R"({"apiKey":"sk-fuzz-0123456789","walletId":"wallet-1","pendingKey":"sk-fuzz-new-012345","pendingKind":"rotate","pendingFrom":"sk-fuzz-0123456789"})";

class StandIn {
public:
    StandIn() {
        auto server = HttpServer::listen("127.0.0.1", 0);
        if (!server) std::abort();
        server_ = std::move(*server);
        address_ = "http://127.0.0.1:" + std::to_string(server_->port());
        if (!server_->start([this](const HttpRequest&) { return next(); })) std::abort();
    }
    ~StandIn() { server_->shutdown(std::chrono::milliseconds(0)); }

    const std::string& address() const { return address_; }

    void script(std::string_view answers) {
        std::lock_guard lock(mutex_);
        answers_.clear();
        while (!answers.empty()) answers_.emplace_back(fuzzing::nextPiece(answers));
    }

private:
    HttpResponse next() {
        std::lock_guard lock(mutex_);
        if (answers_.empty()) return HttpResponse::text(404, "not found");
        std::string body = std::move(answers_.front());
        answers_.pop_front();
        int status = 200;
        if (body.size() >= 9 && body.starts_with("HTTP/") && body[8] == ' ') {
            status = 0;
            for (char digit : body.substr(5, 3)) status = status * 10 + (digit >= '0' && digit <= '9' ? digit - '0' : 0);
            // An interim status (1xx) is no answer: the client rightly waits for the final one
            // until its request's time-out, far past the fuzzer's.
            if (status < 200) status = 200;
            body.erase(0, 9);
        }
        return {status, {{"Content-Type", "application/json"}}, std::move(body)};
    }

    std::unique_ptr<HttpServer> server_;
    std::string address_;
    std::mutex mutex_;
    std::deque<std::string> answers_;
};

StandIn& standIn() {
    static StandIn instance = [] {
        fuzzing::keepTrafficLocal();
        return StandIn();
    }();
    return instance;
}

void storeWallet(const char* content) { fuzzing::fuzzDrive().write("data/wallet/device.json", content); }

void conversation(const Context& context, Drive& drive) {
    storeWallet(kStoredKey);
    ChatSession session{.id = "0123abcd-0000-4000-8000-00000000cafe", .title = "t", .engine = "cloud"};
    (void)appendMessage(session, "user", "电脑很慢");
    auto answered = cloudConversation(context, drive, session, "", "zh-CN");
    (void)replyJson(toJson(session));
    (void)answered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    StandIn& service = standIn();
    static const bool pointed = [&service] {
        setenv("ORVAN_API_BASE_URL", service.address().c_str(), 1);
        setenv("ORVAN_PAY_BASE_URL", service.address().c_str(), 1);
        return true;
    }();
    (void)pointed;
    if (size == 0) return 0;
    Drive& drive = fuzzing::fuzzDrive();
    std::error_code ignored;
    std::filesystem::remove_all(drive.root() / "data", ignored);

    std::string_view answers(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The plain decoders first, on the first answer as the client reads it.
    if (auto first = readFirstJsonValue(answers.substr(0, answers.find('\0')), 4194304)) {
        (void)answerString(*first, "apiKey");
        (void)answerString(*first, "id");
    }
    service.script(answers);

    Context context = Context::background().withTimeout(std::chrono::seconds(30));
    switch (data[0] % 8) {
        case 0: (void)cloudModels(context, drive); break;
        case 1: (void)ensureWallet(context, drive); break;
        case 2:
            storeWallet(kStoredKey);
            (void)walletRefresh(context, drive);
            break;
        case 3: (void)walletAdopt(context, drive, {{"api_key", "sk-fuzz-adopted-0123"}}); break;
        case 4:
            storeWallet(kStoredKey);
            (void)walletRotate(context, drive, {{"confirmed", true}});
            break;
        case 5:
            storeWallet(kPendingRotation);
            (void)ensureWallet(context, drive);
            break;
        case 6:
            storeWallet(kStoredKey);
            (void)walletRecharge(context, drive, {{"check_only", true}});
            break;
        default: conversation(context, drive); break;
    }
    context.cancel();
    return 0;
}
