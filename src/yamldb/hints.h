#pragma once

#include <string_view>
#include <vector>

#include "yamldb/parse.h"
#include "yamldb/read.h"

// Hints for a document error: failure is its text ("yaml: line N: ..."),
// context what the parser was reading, text the document. Recognises a tab
// in the indentation, a plain text holding ": " or starting with a
// character YAML keeps for itself, a quote opened and never closed (at the
// line where it opens), a bracket or brace never closed, a quote inside a
// quoted text, and bytes that are not UTF-8 text.
// Empty when none of these is plainly the cause.
std::vector<readHint> syntaxHints(std::string_view text,
                                  std::string_view failure,
                                  const parseContext& context);
