// gen_store QUESTIONS ANSWERS STORE SCRIPT [SEED]
// Writes a generated store document to STORE and the reviewer's standard
// input to SCRIPT, then prints the reviewer and the number of questions due
// for them ("ana 1000").

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "storegen.h"

namespace {

bool writeFile(const char* path, const std::string& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::fprintf(stderr, "gen_store: open %s: %s\n", path,
                 std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok)
    std::fprintf(stderr, "gen_store: write %s: %s\n", path,
                 std::strerror(errno));
  return ok;
}

template <class T>
bool number(const char* s, T& v) {
  std::string_view t(s);
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && end == t.data() + t.size();
}

}  // namespace

int main(int argc, char** argv) {
  StoreShape shape;
  if ((argc != 5 && argc != 6) || !number(argv[1], shape.questions) ||
      !number(argv[2], shape.answers) ||
      (argc == 6 && !number(argv[5], shape.seed))) {
    std::fprintf(stderr,
                 "usage: gen_store QUESTIONS ANSWERS STORE SCRIPT [SEED]\n");
    return 2;
  }
  if (shape.due > shape.questions) shape.due = shape.questions / 2;
  StoreFacts facts;
  std::string why;
  std::string doc = generateStore(shape, facts, &why);
  if (doc.empty()) {
    std::fprintf(stderr, "gen_store: %s\n", why.c_str());
    return 2;
  }
  if (!writeFile(argv[3], doc) || !writeFile(argv[4], reviewScript(shape)))
    return 2;
  std::printf("%s %d\n", facts.reviewer.c_str(), facts.due);
  return 0;
}
