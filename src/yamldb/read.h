#pragma once

#include <string>
#include <string_view>

#include "result.h"
#include "yamldb/yamldb.h"

// Fills db's Knowledge, Users and Cadence from the store document text, on
// top of what db already holds. On failure db must not be used; the text of
// the failure is the whole message ("yaml: ...", or a cadence step's own).
Result<> readStore(std::string_view text, yamlDB& db);

// readStore for a text of no further use to the caller: the memory of the
// text is given back as the reading goes, and the text is emptied.
Result<> readStoreConsuming(std::string& text, yamlDB& db);

// Decodes standard Base64 with "=" padding into out, skipping line breaks
// (so the writer's literal blocks of 70-character lines read back); false
// when s is not such a text.
bool decodeBase64(std::string_view s, std::string& out);
