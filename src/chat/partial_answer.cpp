#include "chat/partial_answer.h"

namespace tamrik {

void PartialAnswer::update(const std::string& soFar) {
    session_.unfinishedAnswer = soFar;
    auto now = std::chrono::steady_clock::now();
    if (published_ && now - *published_ < kInterval) return;
    published_ = now;
    publishPartialAnswer(session_, soFar);
}

}  // namespace tamrik
