// A step text is a run of groups, each a count and a unit character. "d" and
// "w" groups are first turned into hours ("2d" is read as "48h"), then every
// group is read as a count of hours, minutes or seconds and the groups are
// summed. Failures name the step text and the offending group.

#include "duration/duration.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "printable.h"
#include "utf8.h"

namespace {

std::string stepError(std::string_view text, const std::string& what) {
  return "cadence step " + quoted(text) + ": " + what;
}

// Reads one group's text, digits then one unit of h, m or s, as nanoseconds.
Result<std::int64_t> readGroup(std::string_view text, std::string_view group) {
  std::string_view digits = group.substr(0, group.size() - 1);
  char unit = group.back();
  std::int64_t scale = unit == 'h' ? kHour : unit == 'm' ? kMinute : kSecond;
  std::int64_t n = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(),
                  n);  // checked by the caller
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(n, scale, &ns))
    return fail(stepError(text, quoted(group) + " is out of range"));
  return ns;
}

void appendFraction(std::string& out, std::uint64_t frac, int digits) {
  if (frac == 0) return;
  std::string f(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, frac /= 10)
    f[static_cast<std::size_t>(i)] = static_cast<char>('0' + frac % 10);
  while (f.back() == '0') f.pop_back();
  out += "." + f;
}

// The text of a magnitude in nanoseconds: hours, minutes and seconds from one
// second up, otherwise a single unit below the second.
std::string formatRemainder(std::uint64_t u) {
  if (u == 0) return "0s";
  std::string out;
  if (u < 1000) return std::to_string(u) + "ns";
  if (u < 1000000) {
    out = std::to_string(u / 1000);
    appendFraction(out, u % 1000, 3);
    return out + "\u00b5s";
  }
  if (u < 1000000000) {
    out = std::to_string(u / 1000000);
    appendFraction(out, u % 1000000, 6);
    return out + "ms";
  }
  std::uint64_t hours = u / kHour;
  std::uint64_t minutes = u % kHour / kMinute;
  std::uint64_t rest = u % kMinute;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += std::to_string(rest / kSecond);
  appendFraction(out, rest % kSecond, 9);
  return out + "s";
}

}  // namespace

Result<duration> parseDuration(std::string_view text) {
  std::int64_t total = 0;
  std::size_t start = 0;  // where the pending count begins
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      ++i;
      continue;
    }
    std::size_t len = utf8Length(text, i);
    std::string_view count = text.substr(start, i - start);
    std::string_view unitChar = text.substr(i, len);
    std::int64_t n = 0;
    if (count.empty())
      return fail(stepError(text, "no count before " + quoted(unitChar)));
    auto [end, ec] =
        std::from_chars(count.data(), count.data() + count.size(), n);
    if (ec != std::errc() || end != count.data() + count.size())
      return fail(
          stepError(text, "count " + std::string(count) + " is out of range"));

    std::string group;
    char unit = c;
    if (c == 'd' || c == 'w') {
      unit = 'h';
      std::int64_t hours = 0;
      if (__builtin_mul_overflow(n, c == 'd' ? 24 : 168, &hours))
        return fail(stepError(
            text, quoted(std::string(count) + c) + " is out of range"));
      group = std::to_string(hours) + "h";
    } else {
      group = std::string(count) + std::string(unitChar);
    }
    if (len != 1 || (unit != 'h' && unit != 'm' && unit != 's'))
      return fail(stepError(
          text, "unknown unit " + quoted(unitChar) + " in " + quoted(group)));
    Result<std::int64_t> ns = readGroup(text, group);
    if (!ns) return fail(ns.error());
    if (__builtin_add_overflow(total, *ns, &total))
      return fail(stepError(text, "the sum of its groups is out of range"));
    i += len;
    start = i;
  }
  if (start < text.size()) return fail(std::string(text.substr(start)));
  return duration{total};
}

std::string formatDuration(duration d) {
  std::string out;
  std::int64_t r = d.ns;
  if (r >= kWeek) {
    out += std::to_string(r / kWeek) + "w";
    r %= kWeek;
  }
  if (r >= kDay) {
    out += std::to_string(r / kDay) + "d";
    r %= kDay;
  }
  if (r < 0) {
    // Unsigned, so that the most negative step has a magnitude too.
    return out + "-" + formatRemainder(0 - static_cast<std::uint64_t>(r));
  }
  return out + formatRemainder(static_cast<std::uint64_t>(r));
}
