#include "yamldb/writeback.h"

// Stub until the write-back lands.
Result<> writeBack(const std::string&, std::string_view) { return {}; }
