/*
 * Makes ids from the clock's local time and random bytes, and checks texts for the same shape. Ids
 * of one second sort by their random part alone.
 */
#include "drive/unique_id.h"

#include <chrono>
#include <ctime>

#include "core/hex.h"
#include "platform/local_time.h"
#include "platform/random.h"

namespace tamrik {

Expected<std::string> uniqueID(const Clock& clock) {
    // Six bytes give 12 hex digits; with the 16 characters of the stamp that makes 28.
    auto random = platform::randomBytes(6);
    if (!random) return passOn(random);
    std::tm now = platform::localTime(std::chrono::system_clock::to_time_t(clock.now()));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S-", &now);
    return stamp + toHex(*random);
}

bool isUniqueID(std::string_view text) {
    // "d" stands for a digit and "x" for a lower-case hex digit. Only the form is checked:
    // "99999999-999999-ffffffffffff" passes though it is no date.
    static constexpr std::string_view kShape = "dddddddd-dddddd-xxxxxxxxxxxx";
    if (text.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool fits = kShape[i] == '-' ? c == '-'
                    : kShape[i] == 'd' ? c >= '0' && c <= '9'
                                       : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!fits) return false;
    }
    return true;
}

}  // namespace tamrik
