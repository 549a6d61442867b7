// Any bytes as the store document, through the reader and the writer.
// Reading must never crash, leak, hang or run away with memory; whenever it
// succeeds, the written form must read back to contents that render to the
// same bytes, with no line that looks like a merge conflict's marker. Reading
// with the lines, notes and hints asked for must come to the same contents and
// the same failure as reading without.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "yamldb/read.h"
#include "yamldb/write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  StoreLines lines;
  std::vector<ReadNote> notes;
  std::vector<ReadHint> hints;
  Contents noted;
  Result<> withExtras = readStore(text, noted, {&lines, &notes, &hints});
  for (const ReadNote& n : notes) (void)describe(n);

  Contents c;
  Result<> plain = readStore(text, c);
  if (bool(plain) != bool(withExtras)) std::abort();
  if (!plain) {
    if (plain.error().text != withExtras.error().text) std::abort();
    return 0;
  }
  if (!(noted == c)) std::abort();
  std::string first = render(c);
  // Nothing written looks like a conflict left unsettled.
  if (firstConflictMarker(first) != std::string::npos) std::abort();
  Contents again;
  if (!readStore(first, again)) std::abort();  // our own output must read back
  if (render(again) != first) std::abort();
  return 0;
}
