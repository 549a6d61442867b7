// The store as the dialogue sees it: identifiers, the Question, Answer and
// History records, and the DB interface with NewDB, all that main needs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

// Identifiers and texts are byte strings, compared byte for byte; the empty
// string means "none".
using IDQ = std::string;         // a question
using IDA = std::string;         // an answer
using IDT = std::string;         // a tag
using IDU = std::string;         // a user
using Renderable = std::string;  // text shown to or typed by the user

struct Question {
  Renderable Q;
  std::vector<Renderable> Clues;
  std::vector<IDT> Tags;
  // True when t equals one of Tags.
  bool Tagged(const IDT& t) const;
  friend bool operator==(const Question&, const Question&) = default;
};

struct Answer {
  IDQ Q;
  Renderable A;
  std::int64_t TS = 0;  // nanoseconds since the Unix epoch
  IDU Author;
  friend bool operator==(const Answer&, const Answer&) = default;
};

struct History {
  IDA A;
  std::int64_t TS = 0;
  bool Pass = false;
  friend bool operator==(const History&, const History&) = default;
};

// The real-time clock, in nanoseconds since the Unix epoch: the clock the
// due times and the answers' TS are read against.
std::int64_t nowNanos();

// The store as the dialogue sees it. Queries hand out copies.
struct DB {
  virtual ~DB() = default;
  // The answer record; an empty one when absent.
  virtual ::Answer Answer(const IDA& id) const = 0;
  // Finishes the store: writes it back to its file when it was opened for
  // writing back (the run has "W" set), and
  // returns the write-back's failure. Called once per run, on every way out
  // of the run once the store is open.
  virtual Result<> Close() = 0;
  // The user's candidate questions, each with a copy of their attempts.
  virtual std::map<IDQ, std::vector<::History>> HistoryOf(
      const IDU& u) const = 0;
  // The identifiers of HistoryOf(u), in its order, without the copies.
  virtual std::vector<IDQ> CandidatesOf(const IDU& u) const {
    std::vector<IDQ> out;
    for (const auto& [q, attempts] : HistoryOf(u)) out.push_back(q);
    return out;
  }
  // The user's latest answer to q; an empty id and record when none.
  virtual std::pair<IDA, ::Answer> LastAnswer(const IDU& u,
                                              const IDQ& q) const = 0;
  // When q is next due for u, in nanoseconds since the Unix epoch; for a
  // question past the end of the cadence, far enough ahead never to come.
  virtual std::int64_t Next(const IDU& u, const IDQ& q) const = 0;
  // True when u's progress on q has passed the end of the cadence, so that
  // q is no longer asked.
  virtual bool PastCadence(const IDU& u, const IDQ& q) const = 0;
  // Records one attempt under a new random answer identifier. Fails, with
  // nothing recorded, when the system's random source fails: there is no
  // identifier to record it under. The store stays as it was and can still
  // be closed, keeping the attempts recorded before.
  virtual Result<> PushAnswer(const IDU& u, const IDQ& q,
                              const Renderable& response, bool pass) = 0;
  // Takes back u's latest attempt on q that PushAnswer recorded in this run
  // and that is not taken back yet: its answer record and its history entry
  // go, as if it had never been recorded. False, with nothing changed, when
  // there is none.
  virtual bool TakeBack(const IDU& u, const IDQ& q) = 0;
  // The question record; an empty one when absent.
  virtual ::Question Question(const IDQ& id) const = 0;
  // Every user in the store, in byte order.
  virtual std::vector<IDU> UserIDs() const = 0;

  // The whole store in its written form. Rendered at most once while the
  // store is unchanged: the dump and the write-back share the bytes. The
  // reference stays valid until the next change (PushAnswer, TakeBack) or
  // the store's end.
  virtual const std::string& Document() = 0;
  // The same document as pieces, to be written one after the other, valid
  // as long as Document()'s reference; the store may hand it over so
  // without ever holding it whole.
  virtual std::vector<std::string_view> DocumentPieces() {
    return {Document()};
  }
};

// Opens the store at path. With writeBack (the run has "W" set) its Close
// writes it back, and the opening refuses a deck whose write-back would drop
// what the reading passed over or part its hard links.
Result<std::unique_ptr<DB>> NewDB(const std::string& path, bool writeBack);

// Keeps db, never taking it apart, until the program exits: taking apart a
// store of millions of records would only delay the exit, and the system
// takes back its memory all at once. The store stays reachable, so leak
// checkers see no leak. Once per run.
void keepUntilExit(std::unique_ptr<DB> db);
