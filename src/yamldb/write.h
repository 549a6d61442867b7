#pragma once

#include <cstddef>
#include <string>

#include "yamldb/yamldb.h"

// The whole document of the store (addr left out), byte for byte. Depends
// only on the store's contents. Room for at least sizeHint bytes (say, the
// size of the text the store was read from) is reserved up front, so that
// the document is not copied as it grows.
std::string render(const yamlDB& db, std::size_t sizeHint = 0);
