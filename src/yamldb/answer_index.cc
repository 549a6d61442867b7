#include "yamldb/answer_index.h"

#include <algorithm>
#include <functional>
#include <utility>

std::size_t answerIndex::hashOf(std::string_view u,
                                std::string_view q) noexcept {
  std::size_t h = std::hash<std::string_view>()(u);
  return h ^ (std::hash<std::string_view>()(q) + 0x9E3779B97F4A7C15ULL +
              (h << 6) + (h >> 2));
}

void answerIndex::clear() {
  slots_.clear();
  used_ = 0;
  count_ = 0;
  built_ = false;
}

void answerIndex::build(const flatMap<answerRecord>& answers) {
  clear();
  built_ = true;
  // Most authors answer a question several times: room for a sixteenth of
  // the answers as keys is a fair first guess; the table grows from there.
  std::size_t n = 16;
  while (n < answers.size() / 8) n *= 2;
  slots_.assign(n, nullptr);
  for (const entry& e : answers) add(e);
}

void answerIndex::grow() {
  std::vector<const entry*> old = std::exchange(
      slots_,
      std::vector<const entry*>(std::max<std::size_t>(16, slots_.size() * 2)));
  const std::size_t mask = slots_.size() - 1;
  for (const entry* e : old) {
    if (e == nullptr) continue;
    std::size_t i = hashOf(e->second.Author, e->second.Q) & mask;
    while (slots_[i] != nullptr) i = (i + 1) & mask;
    slots_[i] = e;
  }
}

void answerIndex::add(const entry& e) {
  ++count_;
  if (e.second.TS <= 0) return;
  if ((used_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hashOf(e.second.Author, e.second.Q) & mask;;
       i = (i + 1) & mask) {
    const entry*& s = slots_[i];
    if (s == nullptr) {
      s = &e;
      ++used_;
      return;
    }
    if (s->second.Author == e.second.Author && s->second.Q == e.second.Q) {
      if (e.second.TS > s->second.TS) s = &e;
      return;
    }
  }
}

const answerIndex::entry* answerIndex::find(std::string_view u,
                                            std::string_view q) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hashOf(u, q) & mask;; i = (i + 1) & mask) {
    const entry* s = slots_[i];
    if (s == nullptr) return nullptr;
    if (s->second.Author == u && s->second.Q == q) return s;
  }
}
