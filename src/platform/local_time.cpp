#include "platform/local_time.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tamrik::platform {

// The offset is what the local calendar fields gain over UTC, so no time-zone API is needed.
std::string rfc3339LocalTime(std::time_t time) {
    using namespace std::chrono;
    std::tm local = localTime(time);
    sys_seconds fieldsAsUtc = sys_days{year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday} +
                              hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
    long offset = duration_cast<minutes>(fieldsAsUtc - sys_seconds{seconds{time}}).count();
    char stamp[40];
    std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    if (offset == 0) return std::string(stamp, length) + "Z";
    std::snprintf(stamp + length, sizeof stamp - length, "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                  std::labs(offset) / 60, std::labs(offset) % 60);
    return stamp;
}

}  // namespace tamrik::platform
