// The CSV and TSV reader, a small state machine over the bytes that counts
// the lines as it goes, so that every row knows where it stands in the file
// for a "FILE:LINE: message"; and the writer of fields and tags it reads
// back.

#include "main/csv.h"

#include "utf8.h"

namespace {

bool isLineEnd(std::string_view t, std::size_t i) {
  return t[i] == '\n' || (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n');
}

}  // namespace

std::vector<CsvRow> readCsv(std::string_view text, char sep) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<CsvRow> rows;
  // A file whose lines end in CRLF writes the line breaks inside its
  // fields so too; in one of LF lines a CR is a byte of the text.
  // The first line end outside quotes tells (a doubled quote toggles
  // twice).
  bool crlf = false, inQuotes = false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '"') inQuotes = !inQuotes;
    if (text[k] == '\n' && !inQuotes) {
      crlf = k > 0 && text[k - 1] == '\r';
      break;
    }
  }
  std::uint32_t line = 1;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    CsvRow row;
    row.line = line;
    // One field after another until the end of the line (outside quotes).
    for (;;) {
      std::string field;
      std::size_t s = i;
      while (s < n && text[s] == ' ') ++s;
      if (s < n && text[s] == '"') {
        const std::uint32_t opened = line;
        i = s + 1;
        bool closed = false;
        while (i < n) {
          char ch = text[i];
          if (ch == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            closed = true;
            break;
          }
          if (crlf && ch == '\r' && i + 1 < n && text[i + 1] == '\n') {
            ++i;
            continue;
          }
          if (ch == '\n') ++line;
          field += ch;
          ++i;
        }
        if (!closed && row.problem.empty())
          row.problem = "a quote opened on line " + std::to_string(opened) +
                        " is never closed";
        // After the closing quote, only spaces before the separator.
        while (i < n && text[i] == ' ') ++i;
        if (i < n && text[i] != sep && !isLineEnd(text, i)) {
          if (row.problem.empty())
            row.problem =
                "a quote inside a quoted field must be doubled (\"\")";
          while (i < n && text[i] != sep && !isLineEnd(text, i))
            field += text[i++];
        }
      } else {
        while (i < n && text[i] != sep && !isLineEnd(text, i))
          field += text[i++];
        field = std::string(trimSpace(field));
      }
      row.fields.push_back(std::move(field));
      if (i < n && text[i] == sep) {
        ++i;
        continue;
      }
      break;
    }
    if (i < n) {
      i += text[i] == '\r' ? 2 : 1;
      ++line;
    }
    bool blank = row.problem.empty();
    for (const std::string& f : row.fields)
      if (!f.empty()) blank = false;
    if (!blank) rows.push_back(std::move(row));
  }
  return rows;
}

char separatorFor(std::string_view path, std::string_view text) {
  auto endsWith = [&](std::string_view ext) {
    if (path.size() < ext.size()) return false;
    std::string_view tail = path.substr(path.size() - ext.size());
    for (std::size_t k = 0; k < ext.size(); ++k) {
      char c = tail[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != ext[k]) return false;
    }
    return true;
  };
  if (endsWith(".tsv")) return '\t';
  if (endsWith(".csv")) return ',';
  std::string_view first = text.substr(0, text.find('\n'));
  if (first.find('\t') != std::string_view::npos) return '\t';
  if (first.find(',') == std::string_view::npos &&
      first.find(';') != std::string_view::npos)
    return ';';
  return ',';
}

std::string csvField(std::string_view field, char sep) {
  const bool plain = field.find_first_of(std::string{sep, '"', '\n', '\r'}) ==
                         std::string_view::npos &&
                     trimSpace(field) == field && !field.starts_with(' ');
  if (plain) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::vector<std::string> splitTags(std::string_view field) {
  std::vector<std::string> tags;
  std::size_t i = 0;
  auto spaceAt = [&](std::size_t k, std::size_t& len) {
    Utf8Char d = decodeUtf8(field, k);
    len = d.len;
    return d.len > 0 && isSpace(d.cp);
  };
  while (i < field.size()) {
    std::size_t len = 0;
    if (spaceAt(i, len)) {
      i += len;
      continue;
    }
    std::string tag;
    if (field[i] == '"') {
      ++i;
      while (i < field.size()) {
        if (field[i] == '"') {
          if (i + 1 < field.size() && field[i + 1] == '"') {
            tag += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        tag += field[i++];
      }
    } else {
      while (i < field.size() && !spaceAt(i, len)) tag += field[i++];
    }
    if (!tag.empty()) tags.push_back(std::move(tag));
  }
  return tags;
}

std::string joinTags(const std::vector<std::string>& tags) {
  std::string out;
  for (const std::string& t : tags) {
    if (!out.empty()) out += ' ';
    bool quote = t.empty() || t.front() == '"';
    for (std::size_t i = 0; i < t.size() && !quote;) {
      Utf8Char d = decodeUtf8(t, i);
      if (d.len > 0 && isSpace(d.cp)) quote = true;
      i += d.len > 0 ? d.len : 1;
    }
    if (!quote) {
      out += t;
      continue;
    }
    out += '"';
    for (char c : t) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}
