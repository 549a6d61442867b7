// Any bytes to both readers of the store. Whenever the reader of the
// written form takes a text, the YAML reader must read it too, to the very
// same records; and the text must be the rendering of those records exactly
// when the order of its entries is the key order (the text then stands for
// the rendering). Seeds: written stores and small edits of them (a byte
// changed, a line moved, entries swapped, a key renamed), in fuzz/written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "yamldb/fastread.h"
#include "yamldb/read.h"
#include "yamldb/write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = std::make_shared<const std::string>(
      reinterpret_cast<const char*>(data), size);
  contents fast;
  bool rendering = false;
  if (!readWrittenForm(text, fast, &rendering)) return 0;
  contents slow;
  if (!readStore(*text, slow)) std::abort();
  if (!(fast == slow)) std::abort();
  if (rendering != (render(fast) == *text)) std::abort();
  return 0;
}
