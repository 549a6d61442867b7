// The reader of the store's own written form, which needs no YAML parser:
// the quick way to open the stores the program wrote itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "yamldb/records.h"
#include "yamldb/write.h"

// Reads a document in the store's own written form, the one the writer
// produces, in one pass over its bytes and without the YAML parser: nearly
// every store the program opens was written by it.
//
// It fills c, which must be empty, and accepts only when rendering what it
// built, with each mapping's entries in the order the text has them, gives
// back the text byte for byte: then the text holds exactly the records the
// YAML reader would build from it (see fastread.cc). Anything else (a
// comment, another style or indentation, fields out of order, a key given
// twice, a byte after the document) is declined, most of it at its first
// byte out of place: then c is as it was and the text goes to readStore.
// Never fails in any other way, and reports nothing. Once accepted, text is
// held by c: the records' texts are views into it wherever they stand there
// as they read. On accepting, sets *rendering, when given, to whether the
// text is the rendering of c, render(c): whether its entries are in the
// writer's key order. When it is, and layout is given, where the text's
// entries stand goes into *layout (see renderSpliced). With layout given and
// rendering not, the order is not looked at, and *layout says where the
// entries stand in whatever order the text has them.
bool readWrittenForm(std::shared_ptr<const std::string> text, Contents& c,
                     bool* rendering = nullptr, TextLayout* layout = nullptr);

// The same for a text that owner keeps (a file mapped into memory, say):
// once accepted, c holds owner.
bool readWrittenForm(std::string_view text, std::shared_ptr<const void> owner,
                     Contents& c, bool* rendering = nullptr,
                     TextLayout* layout = nullptr);
