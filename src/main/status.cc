// recall --status and --due: where a user stands on each question, the
// forecast of the days ahead and the recent attempts, drawn to the width.

#include "main/status.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duration/duration.h"
#include "printable.h"
#include "yamldb/yamldb.h"

namespace {

constexpr int kForecastDays = 14;
constexpr std::int64_t kRecent = 30 * kDay;  // the window of recent attempts

// Opens the deck for reading only: the store is never closed, so nothing is
// written back, and no notes are asked for, so nothing about the write-back
// has a say in the opening either.
Result<std::unique_ptr<yamlDB>> openForReading(const std::string& path) {
  return yamlDB::open(path);
}

// Where one user stands at a moment.
struct Standing {
  std::size_t questions = 0;   // the candidates
  std::size_t dueNow = 0;      // asked by a review now
  std::size_t neverTried = 0;  // of those due now
  std::size_t withinDay = 0;   // due after now, within 24 hours
  std::size_t withinWeek = 0;  // due after that, within 7 days
  std::size_t later = 0;       // due after that
  std::size_t pastCadence = 0;
  bool cadenceEmpty = false;         // a never tried question is past it
  std::optional<std::int64_t> next;  // the first due time after now
  std::array<std::size_t, kForecastDays> forecast{};  // due by local day
  std::size_t attempts = 0, passed = 0;               // of the last 30 days
};

// The local time of t (nanoseconds since the epoch).
std::tm localAt(std::int64_t t) {
  std::time_t secs = static_cast<std::time_t>(t / kSecond);
  std::tm local{};
  localtime_r(&secs, &local);
  return local;
}

// The first moment of the local day that is `days` after the one of t.
std::int64_t dayStart(std::int64_t t, int days) {
  std::tm d = localAt(t);
  d.tm_mday += days;
  d.tm_hour = d.tm_min = d.tm_sec = 0;
  d.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&d)) * kSecond;
}

bool sameDay(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

// Whether q is due for u is asked of the store, by the rule the review
// follows; only what comes back is sorted here.
Standing standingOf(const DB& db, const IDU& u, std::int64_t now) {
  Standing s;
  std::array<std::int64_t, kForecastDays + 1> starts;
  for (int i = 0; i <= kForecastDays; ++i) starts[i] = dayStart(now, i);
  for (const auto& [q, attempts] : db.HistoryOf(u)) {
    ++s.questions;
    for (const History& h : attempts)
      if (h.TS > now - kRecent) {
        ++s.attempts;
        if (h.Pass) ++s.passed;
      }
    if (db.PastCadence(u, q)) {
      ++s.pastCadence;
      // Never tried and already past the end: the cadence has no steps.
      if (attempts.empty()) s.cadenceEmpty = true;
      continue;
    }
    std::int64_t due = db.Next(u, q);
    if (due <= now) {
      ++s.dueNow;
      if (attempts.empty()) ++s.neverTried;
      ++s.forecast[0];
      continue;
    }
    if (due - now <= kDay)
      ++s.withinDay;
    else if (due - now <= 7 * kDay)
      ++s.withinWeek;
    else
      ++s.later;
    if (!s.next || due < *s.next) s.next = due;
    auto day = std::upper_bound(starts.begin(), starts.end(), due);
    if (day != starts.begin() && day != starts.end())
      ++s.forecast[static_cast<std::size_t>(day - starts.begin() - 1)];
  }
  return s;
}

std::string format(const char* fmt, const std::tm& t) {
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, fmt, &t);
  return std::string(buf, n);
}

// When due comes, after now, as a person says it: "in 25 min", "in 3 h 20
// min" later today, "tomorrow at 09:05", and the date further on.
std::string whenDue(std::int64_t now, std::int64_t due) {
  std::int64_t wait = due - now;
  if (wait < kMinute) return "in less than a minute";
  if (wait < kHour) return "in " + std::to_string(wait / kMinute) + " min";
  std::tm then = localAt(due);
  if (sameDay(then, localAt(now))) {
    std::string words = "in " + std::to_string(wait / kHour) + " h";
    if (std::int64_t m = wait % kHour / kMinute)
      words += " " + std::to_string(m) + " min";
    return words;
  }
  if (sameDay(then, localAt(dayStart(now, 1))))
    return format("tomorrow at %H:%M", then);
  return format("on %a %d %b %Y at %H:%M", then);
}

// Whether the locale's character set is UTF-8, by the variables that choose
// it: the first of LC_ALL, LC_CTYPE and LANG that is set and not empty.
bool utf8Locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    std::string lower(v);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.find("utf-8") != std::string::npos ||
           lower.find("utf8") != std::string::npos;
  }
  return false;
}

// Whether user names and paths are shown escaped: when the text goes to a
// terminal, which their bytes must not drive. Status sets it by where it
// writes; the review asks for notAUserNotice only at a terminal.
bool escapeNames = true;

std::string shown(std::string_view name) {
  return escapeNames ? printable(name) : std::string(name);
}

// The width to draw in: the terminal's when out is one, else COLUMNS, else
// 80; kept to what a screen can be, since the chart is drawn that wide.
int columnsOf(std::FILE* out, const std::optional<std::string>& columns) {
  constexpr int kNarrowest = 20, kWidest = 1000;
  int fd = fileno(out);
  winsize ws{};
  if (fd >= 0 && isatty(fd) && ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
    return std::clamp<int>(ws.ws_col, kNarrowest, kWidest);
  if (columns) {
    std::string_view text(*columns);
    int n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end == text.data() + text.size() && n > 0)
      return std::clamp(n, kNarrowest, kWidest);
  }
  return 80;
}

constexpr int kLabelWidth = 10;  // "Wed 23 Dec"

std::string dayLabel(std::int64_t now, int i) {
  if (i == 0) return "today";
  if (i == 1) return "tomorrow";
  return format("%a %d %b", localAt(dayStart(now, i)));
}

// A bar of `eighths` eighths of a cell: full blocks and one partial block,
// or '#' per cell in plain ASCII (eighths then counts cells).
std::string bar(std::size_t eighths, bool utf8) {
  if (!utf8) return std::string(eighths, '#');
  static const char* const partial[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
  std::string b;
  for (std::size_t i = 0; i < eighths / 8; ++i) b += "█";
  return b + partial[eighths % 8];
}

// The forecast, one row per day: the label, a bar scaled so that the
// longest fills the room left on the line, and the count. A day with any
// question due gets at least a sliver.
std::string chart(const Standing& s, std::int64_t now, int columns, bool utf8) {
  std::size_t most = *std::max_element(s.forecast.begin(), s.forecast.end());
  int countWidth = static_cast<int>(std::to_string(most).size());
  // Indent, label, a space on each side of the bar, the count, and one
  // column spare so that a full line never wraps.
  int room = columns - 4 - kLabelWidth - 2 - countWidth - 1;
  if (room < 8) room = 8;
  std::size_t units = static_cast<std::size_t>(room) * (utf8 ? 8 : 1);
  std::string text;
  for (int i = 0; i < kForecastDays; ++i) {
    std::size_t c = s.forecast[i];
    std::size_t len = most == 0 ? 0 : (c * units + most / 2) / most;
    if (c > 0 && len == 0) len = 1;
    std::string label = dayLabel(now, i);
    label.resize(kLabelWidth, ' ');
    text += "    " + label + " " + bar(len, utf8);
    text += (len > 0 ? " " : "") + std::to_string(c) + "\n";
  }
  return text;
}

// "9 attempts, 7 passed (78%)"; the share is never rounded to 0% or 100%
// unless it is exactly that.
std::string recentAttempts(const Standing& s) {
  if (s.attempts == 0) return "no attempts";
  std::size_t share = (s.passed * 100 + s.attempts / 2) / s.attempts;
  if (s.passed > 0 && share == 0) share = 1;
  if (s.passed < s.attempts && share == 100) share = 99;
  return std::to_string(s.attempts) +
         (s.attempts == 1 ? " attempt, " : " attempts, ") +
         std::to_string(s.passed) + " passed (" + std::to_string(share) + "%)";
}

// The report on one user.
std::string report(const DB& db, const IDU& u, const std::string& path,
                   std::int64_t now, int columns, bool utf8) {
  Standing s = standingOf(db, u, now);
  std::string text = shown(u) + " in " + shown(path) + ": " +
                     std::to_string(s.questions) +
                     (s.questions == 1 ? " question\n" : " questions\n");
  if (s.questions == 0)
    return text +
           "  no question carries one of this user's tags, and the user "
           "has answered none\n";
  std::size_t counts[] = {s.dueNow, s.withinDay, s.withinWeek, s.later,
                          s.pastCadence};
  int w = static_cast<int>(
      std::to_string(*std::max_element(std::begin(counts), std::end(counts)))
          .size());
  auto line = [&](const char* label, std::size_t n, std::string more = "") {
    char buf[64];
    std::snprintf(buf, sizeof buf, "  %-20s%*zu", label, w, n);
    text += buf + more + "\n";
  };
  line("due now", s.dueNow,
       s.dueNow == 0 ? ""
                     : ", " + std::to_string(s.neverTried) + " never tried");
  line("due within a day", s.withinDay);
  line("due in 1 to 7 days", s.withinWeek);
  line("due later", s.later);
  line("past the cadence", s.pastCadence,
       s.pastCadence == 0 ? "" : ", no longer asked");
  if (s.cadenceEmpty)
    text += "  (the cadence has no steps, so no question is ever due)\n";
  // With questions due now and none scheduled after them, "nothing more to
  // come" would read as if nothing were due at all.
  std::string next = s.next         ? whenDue(now, *s.next)
                     : s.dueNow > 0 ? std::string("nothing after those due now")
                                    : std::string("nothing more to come");
  text += "  next due            " + next + "\n";
  text += "  last 30 days        " + recentAttempts(s) + "\n";
  text += "  next 14 days\n" + chart(s, now, columns, utf8);
  return text;
}

// "ana", "ana and ben", "ana, ben and cy".
std::string listOf(const std::vector<IDU>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += shown(names[i]);
  }
  return text;
}

}  // namespace

std::string notAUserNotice(const DB& db, const IDU& u,
                           const std::string& path) {
  std::vector<IDU> users = db.UserIDs();
  if (users.empty())
    return shown(path) +
           " has no users yet, so a review asks nothing: give a user tags "
           "to review under users: (see recall(1))\n";
  if (std::binary_search(users.begin(), users.end(), u)) return {};
  return (u.empty() ? std::string("USER is not set")
                    : "USER " + shown(u) + " is not a user of " + shown(path)) +
         ", so a review asks nothing; " +
         (users.size() == 1 ? "its user is " : "its users are ") +
         listOf(users) + ".\n";
}

std::optional<std::string> nextDueWords(const DB& db, const IDU& u,
                                        std::int64_t now) {
  Standing s = standingOf(db, u, now);
  if (!s.next) return std::nullopt;
  return whenDue(now, *s.next);
}

namespace {

// Everything the status says about the store for USER u.
std::string statusText(const DB& db, const IDU& u, const std::string& path,
                       std::int64_t now, int columns, bool utf8) {
  std::vector<IDU> users = db.UserIDs();
  std::string text = notAUserNotice(db, u, path);
  if (users.empty()) return text;
  if (text.empty()) return report(db, u, path, now, columns, utf8);
  for (const IDU& each : users)
    text += "\n" + report(db, each, path, now, columns, utf8);
  return text;
}

}  // namespace

Result<> Status(std::FILE* out, const RunEnv& env) {
  Result<std::string> path = env.deckPath();
  if (!path) return fail(path.error());
  Result<std::unique_ptr<yamlDB>> opened = openForReading(*path);
  if (!opened) return fail(opened.error());
  escapeNames = isatty(fileno(out)) == 1;
  std::string text = statusText(**opened, env.user, *path, nowNanos(),
                                columnsOf(out, env.columns), utf8Locale());
  keepUntilExit(std::move(*opened));
  return writeOut(out, text);
}

Result<> Due(std::FILE* out, const RunEnv& env) {
  Result<std::string> path = env.deckPath();
  if (!path) return fail(path.error());
  Result<std::unique_ptr<yamlDB>> opened = openForReading(*path);
  if (!opened) return fail(opened.error());
  std::size_t due = standingOf(**opened, env.user, nowNanos()).dueNow;
  keepUntilExit(std::move(*opened));
  return writeOut(out, std::to_string(due) + "\n");
}
