// Comparing a deck's text with its rendering line by line: a line of the
// text found nowhere in the rendering was dropped (a comment, an empty
// line) or is written in another form; the lines found in both, taken in
// the order of each, differ in order when entries moved.

#include "yamldb/rewrite.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "printable.h"
#include "utf8.h"

namespace {

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end < text.size() ? end + 1 : end);
  }
  return lines;
}

// How many lines of a kind, and the first of them (counted from 1).
struct Seen {
  std::size_t count = 0;
  std::size_t first = 0;
  void add(std::size_t line) {
    if (count++ == 0) first = line;
  }
};

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::vector<std::string> rewriteChanges(std::string_view before,
                                        std::string_view after,
                                        const std::string& shown) {
  std::vector<std::string> out;
  if (before == after) return out;
  const std::vector<std::string_view> old = linesOf(before);
  const std::vector<std::string_view> fresh = linesOf(after);
  std::unordered_map<std::string_view, std::size_t> left;
  for (std::string_view l : fresh) ++left[l];
  Seen comments, empty, other;
  std::vector<std::size_t> kept;  // indices into old, found in fresh
  for (std::size_t i = 0; i < old.size(); ++i) {
    auto it = left.find(old[i]);
    if (it != left.end() && it->second > 0) {
      --it->second;
      kept.push_back(i);
      continue;
    }
    std::string_view t = trimSpace(old[i]);
    if (t.empty())
      empty.add(i + 1);
    else if (t.front() == '#')
      comments.add(i + 1);
    else
      other.add(i + 1);
  }
  // The lines in both, in the rendering's order: the same sequence unless
  // entries moved.
  std::unordered_map<std::string_view, std::size_t> inBoth;
  for (std::size_t i : kept) ++inBoth[old[i]];
  std::size_t k = 0, moved = 0;
  for (std::string_view l : fresh) {
    auto it = inBoth.find(l);
    if (it == inBoth.end() || it->second == 0) continue;
    --it->second;
    if (old[kept[k]] != l) {
      moved = kept[k] + 1;
      break;
    }
    ++k;
  }
  auto at = [&](std::size_t line) {
    return shown + ":" + std::to_string(line) + ": ";
  };
  if (comments.count > 0)
    out.push_back(
        at(comments.first) +
        plural(comments.count, "comment line is", "comment lines are") +
        " dropped, the first here");
  if (empty.count > 0)
    out.push_back(at(empty.first) +
                  plural(empty.count, "empty line is", "empty lines are") +
                  " dropped, the first here");
  if (other.count > 0)
    out.push_back(at(other.first) +
                  plural(other.count, "line is", "lines are") +
                  " written in another form (quoting, indentation, cadence "
                  "steps such as 1d as 1d0s), the first here: " +
                  printable(old[other.first - 1]));
  if (moved > 0)
    out.push_back(at(moved) +
                  "entries are put in recall's order, sorted by their keys; "
                  "the first to move is here");
  return out;
}
