// The index of latest answers, which LastAnswer consults instead of scanning
// every answer of the store for each question a review asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "yamldb/records.h"

// For each (author, question) pair, the answer with the greatest TS above 0:
// a pointer to its entry in the answer mapping, whose entries never move.
// Built from the whole mapping, then kept up to date one insertion at a
// time. Not copyable: its pointers lead into the one store it was built
// from.
class AnswerIndex {
 public:
  using Entry = FlatMap<AnswerRecord>::value_type;

  AnswerIndex() = default;
  AnswerIndex(const AnswerIndex&) = delete;
  AnswerIndex& operator=(const AnswerIndex&) = delete;

  // True when built, and not cleared since.
  bool built() const { return built_; }
  // pairs: about how many (author, question) pairs the answers hold (say,
  // the number of history lists); the table is sized for it once, and
  // grows only if the guess was short.
  void build(const FlatMap<AnswerRecord>& answers, std::size_t pairs = 0);
  // Takes in e, just inserted into the mapping the index was built from.
  void add(const Entry& e);
  // The latest answer of author u to q, or nullptr.
  const Entry* find(std::string_view u, std::string_view q) const;
  // Back to unbuilt.
  void clear();

 private:
  // A slot: the hash of its pair, and the pair itself in keys_, so that
  // placing and finding compare with a small table and a small text that
  // stay in the cache rather than with entries all over the store; the
  // latest entry of the pair (nullptr: a free slot) and its TS.
  struct Slot {
    std::uint64_t hash;
    std::int64_t ts;
    const Entry* e;
    std::size_t key;  // where the pair starts in keys_
  };

  // The hash of an author and a question, in one pass over their bytes.
  static std::uint64_t hashOf(std::string_view u, std::string_view q) noexcept;
  // True when s is the slot of author u and question q.
  bool holds(const Slot& s, std::uint64_t h, std::string_view u,
             std::string_view q) const;
  // Room for at least n pairs at most half full, every slot placed anew.
  void reserve(std::size_t n);
  // Takes in e, of hash h, when the table has room for one more pair.
  void place(const Entry& e, std::uint64_t h);

  // Open addressing with linear probing over a power-of-two table, at most
  // half full.
  std::vector<Slot> slots_;
  // The pairs of the slots taken, one after another: the lengths of the
  // author and of the question, then their bytes.
  std::string keys_;
  std::size_t used_ = 0;  // slots taken
  bool built_ = false;
};
