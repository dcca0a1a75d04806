/*
 * Rounds the nanoseconds to milliseconds and joins them to the seconds as text, carrying when
 * rounding reaches 1000.
 */
#include "runner/report/time_text.h"

#include <cstdint>
#include <cstdio>

namespace runner {

std::string render_exec_time(Duration d) {
    uint64_t millis = (static_cast<uint64_t>(d.nanos) + 500'000) / 1'000'000;
    std::string secs = std::to_string(d.secs);
    // 1 s and 999'500'000 ns round to 1000, giving "2.000s".
    if (millis == 1000) {
        millis = 0;
        // Carry into the decimal text, which cannot overflow.
        std::size_t i = secs.size();
        while (i > 0 && secs[i - 1] == '9') secs[--i] = '0';
        // All digits were nines: "99" has become "00" and turns into "100".
        if (i == 0) {
            secs.insert(secs.begin(), '1');
        } else {
            ++secs[i - 1];
        }
    }
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03u", static_cast<unsigned>(millis));
    return secs + fraction + "s";
}

}  // namespace runner
