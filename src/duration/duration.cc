#include "duration/duration.h"

// Stub until the real reader and writer land.
Result<duration> parseDuration(std::string_view text) {
  if (text.empty()) return duration{};
  return fail(std::string(text));
}

std::string formatDuration(duration d) { return std::to_string(d.ns) + "ns"; }
