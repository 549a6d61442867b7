// The identifier maker and the look-up by text for questions being added.

#include "yamldb/new_question.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <string>

#include "utf8.h"
#include "yamldb/keyorder.h"

namespace {

constexpr std::size_t kPrefixMost = 8;

// id split as a prefix and the number after it: "geo12" is geo and 12.
// False when id does not end in digits, or they are too many to count.
bool splitID(std::string_view id, std::string_view& prefix,
             std::uint64_t& number) {
  std::size_t digits = id.size();
  while (digits > 0 && id[digits - 1] >= '0' && id[digits - 1] <= '9') --digits;
  if (digits == id.size() || id.size() - digits > 18) return false;
  prefix = id.substr(0, digits);
  std::from_chars(id.data() + digits, id.data() + id.size(), number);
  return true;
}

// A prefix made from a tag: the ASCII letters and digits of its first word
// of them, lower-cased, at most kPrefixMost, without digits at the end
// (they would run into the number); "q" when nothing is left.
std::string prefixOfTag(std::string_view tag) {
  std::string p;
  for (char ch : tag) {
    if (p.size() == kPrefixMost) break;
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))
      p += ch;
    else if (!p.empty())
      break;
  }
  while (!p.empty() && p.back() >= '0' && p.back() <= '9') p.pop_back();
  return p.empty() ? "q" : p;
}

}  // namespace

QuestionIDMaker::QuestionIDMaker(const IdMap<::Question>& questions)
    : questions_(&questions) {
  for (const auto& [id, q] : questions) taken(id, q.Tags);
}

void QuestionIDMaker::taken(const IDQ& id, const std::vector<IDT>& tags) {
  std::string_view p;
  std::uint64_t n = 0;
  if (!splitID(id, p, n)) return;
  std::uint64_t& high = highest_[std::string(p)];
  if (n > high) high = n;
  if (p.empty()) return;
  for (const IDT& t : tags) ++prefixes_[t][std::string(p)];
}

IDQ QuestionIDMaker::next(const std::vector<IDT>& tags) const {
  std::string prefix = "q";
  if (!tags.empty()) {
    // The prefix most questions of the first tag have; the first in byte
    // order among those as many.
    std::size_t most = 0;
    if (auto it = prefixes_.find(tags.front()); it != prefixes_.end())
      for (const auto& [p, n] : it->second)
        if (n > most) most = n, prefix = p;
    if (most == 0) prefix = prefixOfTag(tags.front());
  }
  auto high = highest_.find(prefix);
  // Past the highest, free but for a number written with leading zeros
  // or a count beyond what splitID reads.
  for (std::uint64_t n = (high == highest_.end() ? 0 : high->second) + 1;;
       ++n) {
    IDQ id = prefix + std::to_string(n);
    if (!questions_->contains(id)) return id;
  }
}

IDQ newQuestionID(const IdMap<::Question>& questions,
                  const std::vector<IDT>& tags) {
  return QuestionIDMaker(questions).next(tags);
}

IDQ questionWithText(const IdMap<::Question>& questions,
                     std::string_view text) {
  const std::string_view wanted = trimSpace(text);
  IDQ found;
  for (const auto& [id, q] : questions)
    if (trimSpace(q.Q) == wanted && (found.empty() || keyLess(id, found)))
      found = id;
  return found;
}
