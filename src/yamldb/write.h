#pragma once

#include <cstddef>
#include <string>

#include "yamldb/records.h"

// The whole document holding c, byte for byte; it depends on c alone. Room
// for at least sizeHint bytes (say, the size of the text c was read from) is
// reserved up front, so that the document is not copied as it grows.
std::string render(const contents& c, std::size_t sizeHint = 0);
