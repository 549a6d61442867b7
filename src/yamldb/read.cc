#include "yamldb/read.h"

// Stub until the reader lands.
Result<> readStore(std::string_view, yamlDB&) { return {}; }
