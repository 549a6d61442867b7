#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct parseContext;

// A line for a person to act on after a reading failure: at the line (from
// 1) where the mistake most likely is, how to mend it ("clues must be a list
// of texts"). Hints add to the failure's text, which stays as it is.
struct readHint {
  std::uint32_t line = 0;
  std::string text;
};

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
