#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

// A cadence step: a signed count of nanoseconds.
struct duration {
  std::int64_t ns = 0;
  friend bool operator==(duration, duration) = default;
};

// Reads a cadence step text such as "1w2d3h4m5s" or "36h"; the empty text is
// zero. Fails with the message of the offending group (see duration.cc).
Result<duration> parseDuration(std::string_view text);

// The text form of a step: "1d0s", "1d12h0m0s", "1w1d0s", "-192h0m0s".
std::string formatDuration(duration d);
