// Any bytes as the store document, through the reader and the writer.
// Reading must never crash, leak, hang or run away with memory; whenever it
// succeeds, the written form must read back to contents that render to the
// same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "yamldb/read.h"
#include "yamldb/write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  contents c;
  if (!readStore(std::string_view(reinterpret_cast<const char*>(data), size), c)) return 0;
  std::string first = render(c);
  contents again;
  if (!readStore(first, again)) std::abort();  // our own output must read back
  if (render(again) != first) std::abort();
  return 0;
}
