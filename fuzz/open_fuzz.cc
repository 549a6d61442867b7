// Any bytes as the store document. Reading must never crash, leak, hang or
// run away with memory; whenever it succeeds, the written form must read
// back to a store that renders to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "yamldb/read.h"
#include "yamldb/write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  yamlDB db;
  if (!readStore(std::string_view(reinterpret_cast<const char*>(data), size), db)) return 0;
  std::string first = render(db);
  yamlDB again;
  if (!readStore(first, again)) std::abort();  // our own output must read back
  if (render(again) != first) std::abort();
  return 0;
}
