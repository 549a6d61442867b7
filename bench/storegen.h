// The generator of the benchmarks' store documents, shared by gen_store and
// the micro-benchmarks so that both time the same kind of store.
#pragma once

#include <cstdint>
#include <string>

// Realistic store documents of a chosen size, for the benchmarks, written by
// the program's own writer, so that reading one and writing it back gives
// the same bytes.

struct StoreShape {
  int questions = 20000;
  std::int64_t answers = 500000;
  int due = 1000;  // questions due for the reviewer, exactly
  std::uint64_t seed = 1;
};

struct StoreFacts {
  std::string reviewer;  // the user with exactly `due` due questions
  int due = 0;
  int users = 0;
};

// The document for shape, and what a benchmark needs to know about it. Fails
// (empty document, reason in *why) when the shape cannot be filled, e.g. too
// few answers for the reviewer's mastered questions.
std::string generateStore(const StoreShape& shape, StoreFacts& facts,
                          std::string* why);

// Standard input for the reviewer's run: for each due question a response
// and the pass reply "y"; never "/clue", so no clue is asked.
std::string reviewScript(const StoreShape& shape);
