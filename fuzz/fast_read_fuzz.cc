// Any bytes to both readers of the store. Whenever the reader of the
// written form takes a text, the YAML reader must read it too, to the very
// same records. Seeds: written stores and small edits of them, in
// fuzz/written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "yamldb/fastread.h"
#include "yamldb/read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = std::make_shared<const std::string>(
      reinterpret_cast<const char*>(data), size);
  contents fast;
  if (!readWrittenForm(text, fast)) return 0;
  contents slow;
  if (!readStore(*text, slow)) std::abort();
  if (!(fast == slow)) std::abort();
  return 0;
}
