#include "yamldb/scalar.h"

// Stub until the reader lands: only the null words.
Plain resolvePlain(std::string_view t) {
  Plain p;
  if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL")
    p.kind = PlainKind::Null;
  return p;
}

bool readsAsNonText(std::string_view t) { return resolvePlain(t).kind != PlainKind::Text; }
