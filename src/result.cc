// The helpers that build the common failure texts: the system's reason in
// lower case, file and rename errors, and writing to standard output.

#include "result.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "printable.h"

std::string systemReason(int err) {
  std::string s = std::strerror(err);
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
