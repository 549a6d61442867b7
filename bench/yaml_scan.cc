// yaml_scan FILE
// Reads the whole file and runs libyaml's event parser over it, discarding
// every event: the least any reader built on libyaml can spend. Prints the
// number of events.

#include <yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: yaml_scan FILE\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::fprintf(stderr, "yaml_scan: open %s: %s\n", argv[1],
                 std::strerror(errno));
    return 2;
  }
  // Sized once, as a reader of the whole file would: no copies while growing.
  std::string text;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long size = std::ftell(f);
    if (size > 0) text.reserve(static_cast<std::size_t>(size));
    std::rewind(f);
  }
  char chunk[1 << 16];
  std::size_t k;
  while ((k = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, k);
  std::fclose(f);

  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(
      &parser, reinterpret_cast<const unsigned char*>(text.data()),
      text.size());
  long events = 0;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      std::fprintf(stderr, "yaml_scan: line %zu: %s\n",
                   parser.problem_mark.line + 1,
                   parser.problem ? parser.problem : "error");
      yaml_parser_delete(&parser);
      return 1;
    }
    ++events;
    bool end = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    if (end) break;
  }
  yaml_parser_delete(&parser);
  std::printf("%ld\n", events);
  return 0;
}
