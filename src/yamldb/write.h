#pragma once

#include <string>

#include "yamldb/yamldb.h"

// The whole document of the store (addr left out), byte for byte. Depends
// only on the store's contents.
std::string render(const yamlDB& db);
