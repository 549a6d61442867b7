// Micro-benchmarks of the parts a run spends its time in, on one large
// store: the file named by RECALL_BENCH_STORE (tools/bench passes its
// generated store), or else a store generated here with 2,000 questions and
// 50,000 answers. The store is read once, and is checked to be a fixed point
// of the writer (a warning on standard error when it is not).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "storegen.h"
#include "yamldb/fastread.h"
#include "yamldb/keyorder.h"
#include "yamldb/parse.h"
#include "yamldb/read.h"
#include "yamldb/write.h"
#include "yamldb/yamldb.h"

namespace {

// Times reading, indexing, rendering, key sorting and lookups on one store that is loaded once and
// then shared. The first benchmark to run builds the fixture through a function-local static,
// before its timing loop starts, so loading is never part of a measurement. Later benchmarks get
// the same object by const reference and leave its contents as they are; the one that rebuilds the
// index works on a copy. A store that cannot be read ends the process with status 2, so no
// benchmark runs on a half-filled fixture.
struct Fixture {
  std::string text;
  std::string reviewer = "ana";
  std::unique_ptr<yamlDB> db;
  std::vector<IDQ> reviewed;  // the reviewer's questions, shuffled
};

// The reviewer is an in-out argument: it keeps the caller's default unless RECALL_BENCH_USER or
// the generator supplies another. An empty environment variable counts as unset.
std::string loadText(std::string& reviewer) {
  if (const char* path = std::getenv("RECALL_BENCH_STORE"); path && *path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "recall_bench: cannot read %s\n", path);
      std::exit(2);
    }
    // The user variable is consulted only together with a named store; a generated store brings
    // its own reviewer in facts.
    if (const char* u = std::getenv("RECALL_BENCH_USER"); u && *u) reviewer = u;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The shape has room to spare: the reviewer's share is 50,000 * 2 / 5 = 20,000 answers, above
  // the 100 * 8 + 1,900 * 9 = 17,900 her questions can need at most.
  StoreShape shape;
  shape.questions = 2000;
  shape.answers = 50000;
  shape.due = 100;
  StoreFacts facts;
  std::string why;
  std::string text = generateStore(shape, facts, &why);
  if (text.empty()) {
    std::fprintf(stderr, "recall_bench: %s\n", why.c_str());
    std::exit(2);
  }
  reviewer = facts.reviewer;
  return text;
}

const Fixture& store() {
  static Fixture* f = [] {
    // Never deleted, so the returned reference stays valid until the process ends, whatever the
    // order of static destruction.
    auto* s = new Fixture;
    s->text = loadText(s->reviewer);
    Contents c;
    Result<> r = readStore(s->text, c);
    if (!r) {
      std::fprintf(stderr, "recall_bench: reading the store: %s\n",
                   r.error().text.c_str());
      std::exit(2);
    }
    s->db = yamlDB::holding(std::move(c));
    s->db->indexAnswers();
    std::string again = render(s->db->contents());
    if (again != s->text) {
      // The four-iterator mismatch stops at the end of the shorter text, so when one text is a
      // prefix of the other the difference is placed at the shorter one's length.
      std::size_t at = std::mismatch(again.begin(), again.end(),
                                     s->text.begin(), s->text.end())
                           .first -
                       again.begin();
      long line =
          1 + std::count(s->text.begin(),
                         s->text.begin() + std::min(at, s->text.size()), '\n');
      std::fprintf(
          stderr,
          "recall_bench: warning: the store is not a fixed point of the writer "
          "(first difference on line %ld)\n",
          line);
    }
    for (const auto& [q, h] : s->db->HistoryOf(s->reviewer))
      s->reviewed.push_back(q);
    if (s->reviewed.empty())  // the reviewer is unknown: any question will do
      for (const auto& [q, v] : s->db->contents().Knowledge.Questions)
        s->reviewed.push_back(q);
    // Keeps the list non-empty for a store without questions, because the lookup benchmarks read
    // reviewed[0] before they test the index.
    if (s->reviewed.empty()) s->reviewed.push_back("none");
    // The fixed seed repeats the same lookup order in each run, while shuffling keeps the lookups
    // from simply following the order of the map.
    std::shuffle(s->reviewed.begin(), s->reviewed.end(), std::mt19937(7));
    return s;
  }();
  return *f;
}

void BM_ParseDocument(benchmark::State& state) {
  const Fixture& f = store();
  for (auto _ : state) {
    Result<Tree> t = parseDocument(f.text);
    if (!t) state.SkipWithError(t.error().text.c_str());
    benchmark::DoNotOptimize(t);
    state.PauseTiming();  // freeing the tree is not part of parsing
    t = Tree{};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
// Wall time sets the iteration count and the rates; the library's default CPU time covers only the
// main thread.
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadStore(benchmark::State& state) {
  const Fixture& f = store();
  for (auto _ : state) {
    // Held by pointer so that reset() can free the records while the clock is paused; a plain
    // local would be destroyed at the end of the loop body with the clock running.
    auto db = std::make_unique<Contents>();
    Result<> r = readStore(f.text, *db);
    if (!r) state.SkipWithError(r.error().text.c_str());
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ReadStore)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reader of the written form, with its check against the rendering.
void BM_ReadWrittenForm(benchmark::State& state) {
  const Fixture& f = store();
  // The shared copy of the text is made once, outside the loop, so copying it is not timed.
  const auto text = std::make_shared<const std::string>(f.text);
  for (auto _ : state) {
    auto db = std::make_unique<Contents>();
    if (!readWrittenForm(text, *db))
      state.SkipWithError("the store is not in the written form");
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_ReadWrittenForm)->Unit(benchmark::kMillisecond)->UseRealTime();

// Indexes a private copy, so that the fixture's own index is left alone. Only the first iteration
// meets a database that has not been indexed; the later ones index it again.
void BM_IndexAnswers(benchmark::State& state) {
  const Fixture& f = store();
  Contents c;
  c.Knowledge.Answers = f.db->contents().Knowledge.Answers;
  // The index is sized from the history lists.
  c.Users = f.db->contents().Users;
  c.holdTextsOf(f.db->contents());
  std::unique_ptr<yamlDB> db = yamlDB::holding(std::move(c));
  for (auto _ : state) db->indexAnswers();
  state.SetItemsProcessed(state.iterations() *
                          db->contents().Knowledge.Answers.size());
}
BENCHMARK(BM_IndexAnswers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Render(benchmark::State& state) {
  const Fixture& f = store();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string doc = render(f.db->contents());
    // Sums the rendered sizes instead of using the input's size, since the two can differ when the
    // store is not a fixed point of the writer.
    bytes += doc.size();
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sorting the keys of the largest mapping (answer identifiers) and of the
// questions, from a shuffled order.
template <class Map>
void sortBench(benchmark::State& state, const Map& m) {
  std::vector<std::string_view> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  std::vector<std::string_view> work;
  for (auto _ : state) {
    state.PauseTiming();
    // Restores the shuffled order with the clock paused. Without it, every iteration after the
    // first would time the sorting of keys already in order.
    work = keys;
    state.ResumeTiming();
    sortKeys(work);
  }
  state.SetItemsProcessed(state.iterations() * keys.size());
}
void BM_SortKeysAnswers(benchmark::State& state) {
  sortBench(state, store().db->contents().Knowledge.Answers);
}
void BM_SortKeysQuestions(benchmark::State& state) {
  sortBench(state, store().db->contents().Knowledge.Questions);
}
BENCHMARK(BM_SortKeysAnswers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortKeysQuestions)->Unit(benchmark::kMillisecond);

void BM_HistoryOf(benchmark::State& state) {
  const Fixture& f = store();
  for (auto _ : state) benchmark::DoNotOptimize(f.db->HistoryOf(f.reviewer));
}
BENCHMARK(BM_HistoryOf)->Unit(benchmark::kMillisecond);

void BM_LastAnswer(benchmark::State& state) {
  const Fixture& f = store();
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.db->LastAnswer(f.reviewer, f.reviewed[k]));
    // Walks the shuffled questions and wraps by comparison, e.g. 0, 1, 2, 0 for three questions,
    // which keeps a division out of a very short timed loop.
    if (++k == f.reviewed.size()) k = 0;
  }
}
BENCHMARK(BM_LastAnswer);

void BM_Next(benchmark::State& state) {
  const Fixture& f = store();
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.db->Next(f.reviewer, f.reviewed[k]));
    if (++k == f.reviewed.size()) k = 0;
  }
}
BENCHMARK(BM_Next);

// An answer recorded and taken back at once, as "/undo" at a terminal does,
// on the store opened from its text: then the question's latest answer (the
// index, built anew after a take-back) and the document's pieces (still
// slices of the text read), as the next question and the dump want them.
void BM_AnswerAndTakeBack(benchmark::State& state) {
  const Fixture& f = store();
  OpenOptions o;
  o.given = OpenOptions::Bytes{f.text, {}};
  Result<std::unique_ptr<yamlDB>> opened = yamlDB::open("bench", std::move(o));
  if (!opened) {
    state.SkipWithError(opened.error().text.c_str());
    return;
  }
  yamlDB& db = **opened;
  const IDQ& q = f.reviewed.front();
  for (auto _ : state) {
    if (!db.PushAnswer(f.reviewer, q, "a reply", true) ||
        !db.TakeBack(f.reviewer, q)) {
      state.SkipWithError("the answer was not recorded and taken back");
      return;
    }
    benchmark::DoNotOptimize(db.LastAnswer(f.reviewer, q));
    benchmark::DoNotOptimize(db.DocumentPieces());
  }
}
BENCHMARK(BM_AnswerAndTakeBack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Stays outside the unnamed namespace because it defines the program's main.
BENCHMARK_MAIN();
