#include <cstddef>
#include <cstdint>
#include <string_view>

#include "yamldb/read.h"
#include "yamldb/write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  yamlDB db;
  (void)readStore(std::string_view(reinterpret_cast<const char*>(data), size), db);
  return 0;
}
