// What a plain scalar reads as, shared by the reader, which takes its value,
// and the writer, which quotes texts that would not read back as text.
#pragma once

#include <cstdint>
#include <string_view>

// What a plain (unquoted, untagged) scalar reads as.
enum class PlainKind { Null, Bool, Int, Uint, Float, Timestamp, Merge, Text };

struct Plain {
  PlainKind kind = PlainKind::Text;
  bool b = false;       // Bool
  std::int64_t i = 0;   // Int
  std::uint64_t u = 0;  // Uint
  double f = 0;         // Float
};

// The kind and value of a plain scalar's text.
Plain resolvePlain(std::string_view text);

// True when the text, written plain, would read as something other than
// text, or is a base-60 number such as 1:30: the writer double-quotes it.
bool readsAsNonText(std::string_view text);
