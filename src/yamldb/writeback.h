#pragma once

#include <string>
#include <string_view>

#include "result.h"

// Replaces the file at path by doc, keeping the previous file as path.bak.
// Fails with "rename PATH PATH.bak: reason" or "open|write|close PATH: reason";
// on failure the file at path is as it was.
Result<> writeBack(const std::string& path, std::string_view doc);
