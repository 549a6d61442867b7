// Cadence steps: the duration record, the units of time in nanoseconds, and
// the reading and writing of a step's text form ("1w2d3h").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

// Lengths of time, in the nanoseconds that steps and points in time count.
inline constexpr std::int64_t kSecond = 1000000000;
inline constexpr std::int64_t kMinute = 60 * kSecond;
inline constexpr std::int64_t kHour = 60 * kMinute;
inline constexpr std::int64_t kDay = 24 * kHour;
inline constexpr std::int64_t kWeek = 7 * kDay;

// A cadence step: a signed count of nanoseconds.
struct duration {
  std::int64_t ns = 0;
  friend bool operator==(duration, duration) = default;
};

// Reads a cadence step text such as "1w2d3h4m5s" or "36h": groups of decimal
// digits each followed by one of the units w, d, h, m, s, summed; the empty
// text is zero. Fails on a group without digits, an unknown unit, a group or
// a sum beyond the signed 64-bit range of nanoseconds (each message names the
// step text and the group), and on digits with no unit after them: that
// message is exactly those digits.
Result<duration> parseDuration(std::string_view text);

// The text form of a step: "1d0s", "1d12h0m0s", "1w1d0s", "-192h0m0s".
std::string formatDuration(duration d);
