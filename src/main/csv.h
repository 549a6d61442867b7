// Tables of cards as text: the rows of a CSV or TSV file with the line each
// starts on (RFC 4180 quoting: fields holding the separator, quotes or line
// breaks; a UTF-8 byte order mark; CRLF or LF lines), the field written so
// that it reads back the same, and the tags of one field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One row: its fields, and the line of the file it starts on (from 1).
// Fields not in quotes are trimmed of white space; quoted ones are exact,
// but that in a file of CRLF lines a line break written CRLF inside quotes
// is a line feed.
struct CsvRow {
  std::uint32_t line = 0;
  std::vector<std::string> fields;
  // Why the row cannot be read as written (a quote left open, a quote
  // inside quotes not doubled); empty when it can.
  std::string problem;
};

// The rows of text, fields separated by sep. A byte order mark at the start
// is skipped; empty lines, and rows of empty fields only, are no rows.
std::vector<CsvRow> readCsv(std::string_view text, char sep);

// The separator of a file named path: a tab for ".tsv", a comma for ".csv"
// (in any case of letters); otherwise the first line's (of text) tab if it
// has one, else its semicolon when it has one but no comma, else a comma.
char separatorFor(std::string_view path, std::string_view text);

// field as a field of a row separated by sep that readCsv reads back as
// field: in double quotes (and its quotes doubled) when it holds sep, a
// quote, a line break, or white space at either end.
std::string csvField(std::string_view field, char sep);

// The tags of a field: words separated by white space, a word in double
// quotes holding spaces too (and "" a quote).
std::vector<std::string> splitTags(std::string_view field);

// tags as one field that splitTags reads back as tags.
std::string joinTags(const std::vector<std::string>& tags);
