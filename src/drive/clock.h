#pragma once

#include <chrono>

namespace tamrik {

// Where a drive's records read the time: their stamps, the ids named by the time, the backups'
// names. Tests hand a drive a clock they set.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
};

// The computer's clock.
class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace tamrik
