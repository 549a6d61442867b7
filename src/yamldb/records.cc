#include "yamldb/records.h"

#include <utility>

void contents::ownTexts() {
  auto own = std::make_shared<textStore>();
  for (auto& [id, a] : Knowledge.Answers) {
    id = own->keep(id);
    a.Q = own->keep(a.Q);
    a.A = own->keep(a.A);
    a.Author = own->keep(a.Author);
  }
  for (auto& [u, who] : Users)
    for (auto& [q, list] : who.History)
      for (historyEntry& h : list) h.A = own->keep(h.A);
  texts = std::move(own);
}
