// SPDX-License-Identifier: MIT
// The stamps of --timestamp and --log-timestamps as sercat formats them; how they are
// taken against the line is in SercatTimingTest.cpp.
#include "view/TimeStamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

// The stamp of any time of day, before 1970 and past 2038 too, in UTC here: the
// milliseconds always in 000..999 (a negative remainder once printed ".-999").
TEST(SercatStamp, formats_any_time_with_milliseconds_in_range)
{
    const char* zone = std::getenv("TZ");
    const std::string saved = zone != nullptr ? zone : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    using std::chrono::milliseconds;
    const struct
    {
        long long ms;
        const char* stamp;
    } cases[] = {
        {0, "00:00:00.000"},
        {-1, "23:59:59.999"},
        {-86400001LL, "23:59:59.999"},
        {2209034096789LL, "12:34:56.789"},      // 2040-01-01
        {-2208988800000LL + 1, "00:00:00.001"}, // 1900-01-01
    };
    for (const auto& c : cases)
        EXPECT_EQ(sercat::LocalTimeStamp(std::chrono::system_clock::time_point(milliseconds(c.ms))), c.stamp) << c.ms;
    if (zone != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
