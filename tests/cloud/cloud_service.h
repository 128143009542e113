#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/utf8.h"
#include "localai/local_services.h"
#include "support/scoped_variable.h"
#include "support/temp_drive.h"

namespace tamrik::testing {

// The cloud stand-in (tests/fixtures/cloud_standin.cpp) as the program's cloud for one test: both
// base addresses point at it, it answers what `script` says, and `requests` is what it received.
class CloudService {
public:
    explicit CloudService(const Json& routes = Json::object())
        : standIn_(start(routes)),
          api_("ORVAN_API_BASE_URL", standIn_.url().c_str()),
          pay_("ORVAN_PAY_BASE_URL", (standIn_.url() + "/").c_str()) {}

    // Replaces the script; every route starts again at its first reply.
    void script(const Json& routes) const { writeScript(files_, routes); }
    std::vector<Json> requests() const { return recordedLines(files_ / "record.jsonl"); }
    std::vector<Json> requests(const std::string& method, const std::string& path) const {
        std::vector<Json> matching;
        for (const Json& request : requests())
            if (request["method"] == method && request["target"].get<std::string>().starts_with(path))
                matching.push_back(request);
        return matching;
    }
    std::string url() const { return standIn_.url(); }
    int port() const { return standIn_.port(); }

private:
    static void writeScript(const TempDrive& files, const Json& routes) {
        std::ofstream(files / "script.json", std::ios::binary) << routes.dump();
    }
    StandIn start(const Json& routes) {
        writeScript(files_, routes);
        return StandIn("cloud_standin", {"--script", pathToUtf8(files_ / "script.json"), "--record",
                                         pathToUtf8(files_ / "record.jsonl")});
    }

    TempDrive files_;
    StandIn standIn_;
    ScopedVariable api_;
    ScopedVariable pay_;
};

// One scripted reply.
inline Json replyWith(int status, const Json& body = Json::object()) { return {{"status", status}, {"body", body}}; }

// The usage answer of a wallet with this balance.
inline Json balanceReply(int available, int used) {
    return replyWith(200, {{"success", true}, {"data", {{"total_available", available}, {"total_used", used}}}});
}

}  // namespace tamrik::testing
