#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "yamldb/records.h"

// For each (author, question) pair, the answer with the greatest TS above 0:
// a pointer to its entry in the answer mapping, whose entries never move. Built
// from the whole mapping, then kept up to date one insertion at a time. A
// copy starts out unbuilt, since its pointers would lead into another store.
class answerIndex {
 public:
  using entry = flatMap<answerRecord>::value_type;

  answerIndex() = default;
  answerIndex(const answerIndex&) {}
  answerIndex& operator=(const answerIndex&) {
    clear();
    return *this;
  }

  // True when built from a mapping of n answers and kept up to date since.
  bool covers(std::size_t n) const { return built_ && count_ == n; }
  void build(const flatMap<answerRecord>& answers);
  // Takes in e, just inserted into the mapping the index was built from.
  void add(const entry& e);
  // The latest answer of author u to q, or nullptr.
  const entry* find(std::string_view u, std::string_view q) const;
  // Back to unbuilt.
  void clear();

 private:
  // The hash of an author and a question.
  static std::size_t hashOf(std::string_view u, std::string_view q) noexcept;
  // Room for twice as many slots, every entry placed anew.
  void grow();

  // Open addressing with linear probing over a power-of-two table, at most
  // half full; a slot holds the latest entry of its key, or nullptr.
  std::vector<const entry*> slots_;
  std::size_t used_ = 0;   // slots taken
  std::size_t count_ = 0;  // answers taken in
  bool built_ = false;
};
