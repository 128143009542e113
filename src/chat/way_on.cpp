#include "chat/way_on.h"

#include <vector>

#include "localai/bundled_ai.h"

namespace tamrik {
namespace {

// The agent is not there to run: its own failure says to switch to the cloud.
bool agentMissing(const Error& failure) { return failure.id == "error.pico.not_ready" || failure.id == "error.guide.no_pico"; }

}  // namespace

WayOn wayOnAfter(const std::filesystem::path& root, const std::string& engine, bool command, const Error& failure) {
    std::vector<std::string> engines;
    // The guide and the offline AI run the same checks before they answer, so after a failed
    // command or check nothing else would do better.
    const bool modelFailed = !command && (engine == "pico" || engine == "cloud" || engine == "local");
    if (modelFailed) {
        if (engine == "pico" && agentMissing(failure)) engines.push_back("cloud");
        if (engine != "local" && bundledAI(root).present) engines.push_back("local");
        engines.push_back("guide");
    }
    WayOn way;
    const bool local = std::ranges::find(engines, "local") != engines.end();
    if (!engines.empty()) {
        way.choices = Json::array();
        for (const std::string& offered : engines) way.choices.push_back(Json{{"engine", offered}});
    }
    if (local)
        way.notice = wordingOf("text.chat.notice", "{detail}。你可以切换维护向导或本盘离线 AI，继续使用本地工具。",
                               detailOf(failure));
    else if (modelFailed)
        way.notice = wordingOf("text.chat.notice_guide", "{detail}。你可以切换维护向导，继续使用本地工具。", detailOf(failure));
    else
        way.notice = wordingOf("text.chat.notice_plain", "{detail}。", detailOf(failure));
    return way;
}

}  // namespace tamrik
