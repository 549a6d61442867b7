#pragma once

#include <string>
#include <string_view>

#include "result.h"
#include "yamldb/records.h"

// Fills c from the store document text, on top of what c already holds. On
// failure c must not be used; the text of the failure is the whole message
// ("yaml: ...", or a cadence step's own).
Result<> readStore(std::string_view text, contents& c);

// readStore for a text of no further use to the caller: the memory of the
// text is given back as the reading goes, and the text is emptied.
Result<> readStoreConsuming(std::string& text, contents& c);
