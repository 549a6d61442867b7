#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "duration/duration.h"
#include "yamldb/db.h"
#include "yamldb/stamp.h"

// Mappings keyed by identifiers. Unordered: the writer sorts the keys.
template <class V>
using idMap = std::unordered_map<std::string, V>;

struct tags {
  std::vector<IDT> Assignments;
  friend bool operator==(const tags&, const tags&) = default;
};

struct user {
  tags Tags;
  idMap<std::vector<::History>> History;
  friend bool operator==(const user&, const user&) = default;
};

struct knowledge {
  idMap<::Question> Questions;
  idMap<::Answer> Answers;
  friend bool operator==(const knowledge&, const knowledge&) = default;
};

// For each (author, question) pair, the answer with the greatest TS above 0:
// a pointer to its entry in the answer mapping, whose nodes never move. Built
// from the whole mapping, then kept up to date one insertion at a time. A
// copy starts out unbuilt, since its pointers would lead into another store.
class answerIndex {
 public:
  using entry = std::pair<const IDA, ::Answer>;

  answerIndex() = default;
  answerIndex(const answerIndex&) {}
  answerIndex& operator=(const answerIndex&) {
    clear();
    return *this;
  }

  // True when built from a mapping of n answers and kept up to date since.
  bool covers(std::size_t n) const { return built_ && count_ == n; }
  void build(const idMap<::Answer>& answers);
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

// The store: everything in the document, and the path it came from.
struct yamlDB final : DB {
  std::string addr;  // not part of the document
  std::size_t textSize = 0;  // of the text read from addr; not part of it
  fileStamp readStamp;       // of the file read from addr; not part of it
  knowledge Knowledge;
  idMap<user> Users;
  std::vector<duration> Cadence;

  ::Answer Answer(const IDA& id) const override;
  void Close() override;
  std::map<IDQ, std::vector<::History>> HistoryOf(const IDU& u) const override;
  std::pair<IDA, ::Answer> LastAnswer(const IDU& u,
                                      const IDQ& q) const override;
  std::int64_t Next(const IDU& u, const IDQ& q) const override;
  Result<> PushAnswer(const IDU& u, const IDQ& q, const Renderable& response,
                      bool pass) override;
  ::Question Question(const IDQ& id) const override;
  const std::string& Document() override;

  // The time of u's latest attempt on q; 0 (the Unix epoch) when none.
  std::int64_t lastTS(const IDU& u, const IDQ& q) const;

  // Builds the index behind LastAnswer from Answers; LastAnswer calls it
  // when the index does not cover Answers. Afterwards Answers changes only
  // through PushAnswer; should entries be added some other way, LastAnswer
  // builds the index anew.
  void indexAnswers();

  // Puts this run's new answers into other: each answer record PushAnswer
  // added, and its history entry, placed among the user's entries for the
  // question in time order. Answers other holds already are left alone.
  void addNewAnswersTo(yamlDB& other) const;

 private:
  // One attempt recorded by PushAnswer in this run.
  struct newAnswer {
    IDU user;
    IDA id;
    ::Answer answer;
    ::History entry;
  };

  // Writes the store back to addr under the write-back lock, merging this
  // run's new answers into the file found there when it is no longer the
  // one read. Fails with the whole message.
  Result<> writeBackLocked();

  std::vector<newAnswer> added_;
  std::optional<std::string> document_;  // the rendering, while unchanged
  mutable answerIndex index_;
};

// Builds a store with addr = path and fills it from the file at path.
// Fails with "open PATH: reason", "read PATH: reason" or a reading failure.
Result<std::unique_ptr<yamlDB>> newYamlDB(const std::string& path);
