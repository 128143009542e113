#pragma once

#include <atomic>
#include <chrono>
#include <ctime>

#include "drive/clock.h"

namespace tamrik::testing {

// A clock that stands where the test puts it, for a drive whose stamps a test reads.
class FakeClock final : public Clock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point now) : now_(now) {}

    std::chrono::system_clock::time_point now() const override { return now_.load(); }
    void advance(std::chrono::system_clock::duration by) { now_.store(now_.load() + by); }

private:
    std::atomic<std::chrono::system_clock::time_point> now_;
};

// The moment this computer's local calendar calls `year`-`month`-`day` `hour`:`minute`:`second`.
inline std::chrono::system_clock::time_point localMoment(int year, int month, int day, int hour, int minute,
                                                         int second) {
    std::tm calendar{};
    calendar.tm_year = year - 1900;
    calendar.tm_mon = month - 1;
    calendar.tm_mday = day;
    calendar.tm_hour = hour;
    calendar.tm_min = minute;
    calendar.tm_sec = second;
    calendar.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&calendar));
}

}  // namespace tamrik::testing
