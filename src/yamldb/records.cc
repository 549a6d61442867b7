#include "yamldb/records.h"

#include <utility>

void contents::ownTexts() {
  auto own = std::make_shared<textStore>();
  // The answers' questions, responses and authors are texts given again and
  // again (the same few authors, the same response to a question): each is
  // copied once.
  flatMap<char> copied;
  auto once = [&](textRef t) {
    if (t.empty()) return t;
    const std::uint64_t h = copied.hashOf(t);
    auto it = copied.findHashed(t, h);
    if (it == copied.end()) {
      const textRef kept = own->keep(t);
      copied.emplaceHashed(kept, h, 0);
      return kept;
    }
    return it->first;
  };
  for (auto& [id, a] : Knowledge.Answers) {
    id = own->keep(id);
    a.Q = once(a.Q);
    a.A = once(a.A);
    a.Author = once(a.Author);
  }
  for (auto& [u, who] : Users)
    for (auto& [q, list] : who.History)
      for (historyEntry& h : list) h.A = own->keep(h.A);
  texts = std::move(own);
}
