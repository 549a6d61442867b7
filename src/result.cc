#include "result.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "printable.h"
#include "signals.h"

namespace {
std::function<void()>& fatalAction() {
  static std::function<void()> action;
  return action;
}
}  // namespace

std::string systemReason(int err) {
  std::string s = std::strerror(err);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Result<> writeOut(std::FILE* out, std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
      std::fflush(out) != 0)
    return fail("write standard output: " + systemReason(errno ? errno : EIO));
  return {};
}

std::string fileError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + printable(path) + ": " + systemReason(err);
}

std::string renameError(const std::string& from, const std::string& to,
                        int err) {
  return "rename " + printable(from) + " " + printable(to) + ": " +
         systemReason(err);
}

void onFatal(std::function<void()> f) { fatalAction() = std::move(f); }

void fatal(const Error& e) {
  // A log nobody reads must not stop the program before the store is closed;
  // the program ends here, so the signal stays ignored.
  signalIgnored quiet(SIGPIPE);
  std::fflush(stdout);
  std::fprintf(stderr, "recall: %s\n", e.text.c_str());
  // Taken out first, so that a failure inside the action stops at once.
  std::function<void()> action = std::move(fatalAction());
  fatalAction() = nullptr;
  if (action) action();
  std::fflush(stderr);
  std::exit(2);
}
