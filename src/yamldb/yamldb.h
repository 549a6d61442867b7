// yamlDB, the DB the program opens: the records of a deck, what it keeps to
// answer queries quickly, and its opening. What it writes for its records is
// kept apart, by its StoreDocument (document.h).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "yamldb/answer_index.h"
#include "yamldb/db.h"
#include "yamldb/document.h"
#include "yamldb/read.h"
#include "yamldb/records.h"
#include "yamldb/stamp.h"
#include "yamldb/write.h"
#include "yamldb/writeback.h"

// A deck as the opening read it: its contents, and what the store that
// takes them keeps of the file and of the text.
struct OpenedDeck {
  Contents c;
  // Where the file read lives, and how many hard links (names) it had.
  DeckPlace place;
  std::uint64_t links = 1;
  // The file as it was read, and the size of its text.
  FileStamp stamp;
  std::size_t textSize = 0;
  // The records' texts may be views into the text read.
  bool viewsText = false;
  // When the text is the rendering of the contents: the text, and where
  // each record stands in it.
  std::shared_ptr<const std::string> rendering;
  std::unique_ptr<TextLayout> layout;
};

// Reads the deck at path, as newYamlDB does (and fails alike), with the
// reader the text and extras call for: --check and --merge take the
// contents from here.
Result<OpenedDeck> openDeck(const std::string& path, ReadExtras extras);

// openDeck from text, the bytes of the deck at path, read with the status
// st.
Result<OpenedDeck> openDeckFrom(const std::string& path, std::string text,
                                const struct stat& st, ReadExtras extras);

// What is about to write over a deck that must keep all its reading
// noted, for the message when it does not.
enum class KeptFor : std::uint8_t {
  review,   // a review with W set, at the opening (the first places shown)
  merge,    // a merge, whose result is written over it
  changed,  // the write-back, which found it changed since the opening
  adding,   // --add or --import, which always write the deck back
};

// The store: the document's contents, the path they came from, what is kept
// to answer queries quickly, and its document. The contents change only
// through PushAnswer (and addNewAnswersTo, into another store), which keep
// the answer index and the document up to date. Not copyable: the index
// and the document's layout lead into these very contents.
class yamlDB final : public DB {
 public:
  yamlDB(const yamlDB&) = delete;
  yamlDB& operator=(const yamlDB&) = delete;

  // A store of path holding c, made in the program rather than read: its
  // document is rendered when asked for, and Close never writes it back.
  static std::unique_ptr<yamlDB> holding(Contents c, std::string path = "");

  ::Answer Answer(const IDA& id) const override;
  Result<> Close() override;
  std::map<IDQ, std::vector<::History>> HistoryOf(const IDU& u) const override;
  std::pair<IDA, ::Answer> LastAnswer(const IDU& u,
                                      const IDQ& q) const override;
  std::int64_t Next(const IDU& u, const IDQ& q) const override;
  bool PastCadence(const IDU& u, const IDQ& q) const override;
  Result<> PushAnswer(const IDU& u, const IDQ& q, const Renderable& response,
                      bool pass) override;
  ::Question Question(const IDQ& id) const override;
  std::vector<IDU> UserIDs() const override;
  const std::string& Document() override;
  std::vector<std::string_view> DocumentPieces() override;

  // The records the store holds, to read.
  const Contents& contents() const { return c_; }
  // The path the store came from; not part of the document.
  const std::string& addr() const { return addr_; }

  // The time of u's latest attempt on q; 0 (the Unix epoch) when none.
  std::int64_t lastTS(const IDU& u, const IDQ& q) const;

  // u's net progress on q: passes less failures, never below 0; the index
  // of the cadence step that comes next.
  std::int64_t progress(const IDU& u, const IDQ& q) const;

  // Builds the index behind LastAnswer from Answers now, rather than at the
  // first LastAnswer.
  void indexAnswers() const;

  // How many hard links (names) the file read had.
  std::uint64_t hardLinks() const { return links_; }

  // Puts this run's new answers into other: each answer record PushAnswer
  // added, and its history entry, placed among the user's entries for the
  // question in time order. Answers other holds already are left alone.
  void addNewAnswersTo(yamlDB& other) const;

  // A question added in this run, and what became of it.
  struct NewQuestion {
    ::Question question;
    // Added even when the deck holds its text already.
    bool again = false;
    // Its identifier in the deck: the one addQuestion gave it, or, after a
    // write-back that merged it into a deck saved meanwhile, the one it has
    // there. Empty when that deck holds its text already (and again is
    // false): it was not added then, and thereIs is the question that has
    // the text.
    IDQ id;
    IDQ thereIs;
  };

  // Adds q, whose text is not empty, under a new identifier (see
  // newQuestionID), and returns the identifier. Whether the deck holds its
  // text already is the caller's to ask first (questionWithText); should a
  // deck saved meanwhile hold it by the write-back, it is not added there
  // unless again.
  IDQ addQuestion(::Question q, bool again);
  // The questions addQuestion added, in order, as they stand now.
  const std::vector<NewQuestion>& questionsAdded() const {
    return newQuestions_;
  }

  // True when writing the store back as it is would change the file it was
  // read from: a deck not in the written form (comments, another order of
  // its entries, other quoting). Asked before the store changes.
  bool rewritesText();

 private:
  // A store of path holding c, made in the program.
  yamlDB(std::string path, Contents c);
  // The store of path holding what the opening read.
  yamlDB(std::string path, OpenedDeck deck);

  // One attempt recorded by PushAnswer in this run.
  struct NewAnswer {
    IDU user;
    IDA id;
    ::Answer answer;
    ::History entry;
  };

  // Writes the store back to addr under the write-back lock, merging this
  // run's new answers into the file found there when it is no longer the
  // one read. Fails with the whole message.
  Result<> writeBackLocked();

  // Whether doc is, byte for byte, the text the store was read from.
  bool isTextRead(std::span<const std::string_view> doc) const;

  // The store of path holding what the opening read, made on the heap.
  static std::unique_ptr<yamlDB> of(const std::string& path, OpenedDeck deck);

  friend Result<std::unique_ptr<yamlDB>> newYamlDB(const std::string& path,
                                                   ReadExtras extras);
  friend Result<std::unique_ptr<yamlDB>> newYamlDBFrom(const std::string& path,
                                                       std::string text,
                                                       const struct stat& st,
                                                       ReadExtras extras);

  friend Result<std::unique_ptr<yamlDB>> openStore(const std::string& path,
                                                   bool writeBack, KeptFor why);

  Contents c_;
  std::string addr_;

  std::vector<NewAnswer> added_;
  std::vector<NewQuestion> newQuestions_;

  // Puts this run's new questions into other, a deck read again at the
  // write-back: each under the identifier it has, or a new one should other
  // hold that identifier already; not at all when other holds its text
  // already, unless it is added again. newQuestions_ then say so.
  void addNewQuestionsTo(yamlDB& other);

  // Whether Close writes the store back: set by NewDB for a run with W.
  bool writeBack_ = false;

  // Where the file read lives, when it was read from a path.
  DeckPlace place_;
  std::uint64_t links_ = 1;

  // The file the contents were read from, as it was then.
  FileStamp readStamp_;
  // The document of c_: the text read, spliced or rendered afresh.
  StoreDocument doc_;
  // Covers Knowledge.Answers once built, by indexAnswers or the first
  // LastAnswer; PushAnswer keeps it up to date.
  mutable AnswerIndex index_;
};

// Builds a store with addr = path and fills it from the file at path.
// Fails with "open PATH: reason", "read PATH: reason" or a reading failure
// with the path in front ("PATH: yaml: line 4: ..."), followed by a line
// "PATH:LINE: hint" for each hint the reading had on how to mend it.
Result<std::unique_ptr<yamlDB>> newYamlDB(const std::string& path);

// Puts e into list, a history in time order, after the entries of its time.
void insertInTimeOrder(std::vector<HistoryEntry>& list, const HistoryEntry& e);

// newYamlDB that also fills what extras asks for: where the records were
// read and the notes on what the reading passed over (see read.h). A
// reading that asks where records stand always goes through the YAML
// reader; the store's own written form holds nothing to note.
Result<std::unique_ptr<yamlDB>> newYamlDB(const std::string& path,
                                          ReadExtras extras);

// newYamlDB from text, the bytes of the deck at path, read with the status
// st.
Result<std::unique_ptr<yamlDB>> newYamlDBFrom(const std::string& path,
                                              std::string text,
                                              const struct stat& st,
                                              ReadExtras extras);

// Why a deck with links hard links must not be written back: "the deck has
// N hard links (...), and a write-back would part them: ...".
std::string partedLinks(std::uint64_t links);

// Succeeds when notes (of a reading of the deck at path) hold nothing that
// a write-back would drop. Otherwise fails with a message listing each such
// place as "PATH:LINE: what" and saying what to do.
Result<> keepsAllItRead(const std::string& path,
                        const std::vector<ReadNote>& notes,
                        KeptFor why = KeptFor::review);

// The store of the deck at path, opened as NewDB opens it (NewDB is this,
// as a DB); with writeBack, the refusals name why for what is about to
// write: a review with W set, or a command that adds.
Result<std::unique_ptr<yamlDB>> openStore(const std::string& path,
                                          bool writeBack,
                                          KeptFor why = KeptFor::review);

// The cadence of a deck recall makes: 1d, 3d, 1w, 1w2d, 2w, 4w, 8w.
std::vector<duration> builtInCadence();

// Makes a new deck at path holding no questions and no users, with the
// built-in cadence: only when no file of that name is there, never over
// one that appeared meanwhile (the file is created exclusively). The deck
// is on disk, flushed, when this returns. Fails with "open PATH: reason"
// ("file exists" for a name taken meanwhile), or "write|close PATH:
// reason", and then leaves no file behind.
Result<> createEmptyDeck(const std::string& path);
