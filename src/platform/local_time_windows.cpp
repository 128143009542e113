#include "platform/local_time.h"

namespace tamrik::platform {

std::tm localTime(std::time_t time) {
    std::tm result{};
    localtime_s(&result, &time);
    return result;
}

}  // namespace tamrik::platform
