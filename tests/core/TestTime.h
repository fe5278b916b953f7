// Instants written the way people read them, for the time tests.
#pragma once

#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "core/Time.h"

namespace noxa::timetest {

// "2026-06-11 18:30 -04:00": a wall time with its UTC offset, read without any zone database.
inline TimePoint instant(const char* text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, oh = 0, om = 0;
    char sign = '+';
    EXPECT_EQ(std::sscanf(text, "%d-%d-%d %d:%d %c%d:%d", &y, &mo, &d, &h, &mi, &sign, &oh, &om),
              8);
    using namespace std::chrono;
    const sys_days date =
        year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)};
    const minutes offset = (sign == '-' ? -1 : 1) * (hours{oh} + minutes{om});
    return TimePoint(date + hours{h} + minutes{mi} - offset);
}

}  // namespace noxa::timetest
