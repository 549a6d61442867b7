#pragma once

#include <string_view>
#include <vector>

// The order of the keys of identifier-keyed mappings in the document: true
// when a comes before b.
bool keyLess(std::string_view a, std::string_view b);

// Sorts keys into that order: the same result for every input order.
void sortKeys(std::vector<std::string_view>& keys);
