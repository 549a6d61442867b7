#include "yamldb/keyorder.h"

#include <algorithm>

// Stub until the writer lands: byte order.
bool keyLess(std::string_view a, std::string_view b) { return a < b; }

void sortKeys(std::vector<std::string_view>& keys) { std::sort(keys.begin(), keys.end()); }
