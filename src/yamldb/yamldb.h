// yamlDB, the DB the program opens: the records of a deck, what it keeps to
// answer queries quickly, and its opening. What it writes for its records is
// kept apart, by its StoreDocument (document.h).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "yamldb/answer_index.h"
#include "yamldb/db.h"
#include "yamldb/deck_file.h"
#include "yamldb/document.h"
#include "yamldb/new_question.h"
#include "yamldb/read.h"
#include "yamldb/records.h"
#include "yamldb/stamp.h"
#include "yamldb/write.h"
#include "yamldb/writeback.h"

// How a deck is opened: what the reading fills in beyond the records, what
// the store is for, and where its bytes come from.
struct OpenOptions {
  // Where the records stand, notes on what the reading passed over and hints
  // on mending a failure, each when asked for (read.h). A reading that asks
  // where records stand always goes through the YAML reader; the store's own
  // written form holds nothing to note.
  ReadExtras extras{};
  // Close writes the store back (a run with W set): the opening refuses a
  // deck whose write-back would part its hard links or drop what the
  // reading passed over, and asks for the notes itself when extras has none.
  bool writeBack = false;
  // Who writes it back, for the words of such a refusal: a review with W,
  // or a command that changes the deck.
  KeptFor writer = KeptFor::review;
  // The bytes of the deck already read, with the status they were read
  // with: the file is then not read again, nor its place and links looked
  // up.
  struct Bytes {
    std::string text;
    struct stat st {};
  };
  std::optional<Bytes> given{};
};

// A change of a store's contents, as a run makes it and its journal keeps
// it (see yamlDB::apply). Each kind holds its own copies of its texts, so
// that the journal can be replayed on another store: the deck as re-read by
// the write-back when someone saved it during the run.
namespace edit {

// An answer recorded: the answer record id, and u's history entry for its
// question {id, answer.TS, pass}, at the end of the list in this run's
// store; replayed, among the entries in time order, and passed over when
// the store holds id already.
struct AnswerAdded {
  IDU user;
  IDA id;
  ::Answer answer;
  bool pass = false;
};

// A reply taken back: user's history entry {id, ts} for question q goes
// (a list left empty goes with it), and the answer record id too when
// answerToo (nothing else referred to it). Replayed, what the store no
// longer holds is passed over, and the answer record stays when something
// there still refers to it. Taking back an answer this same run added
// takes its AnswerAdded out of the journal instead.
struct ReplyTakenBack {
  IDU user;
  IDQ q;
  IDA id;
  std::int64_t ts = 0;
  bool answerToo = true;
};

// A question added under identifier id. The store must not hold id. When
// replayed on the deck as re-read, it is passed over when that deck holds a
// question of the same text already (trimmed, byte for byte; unless again),
// and so also when it holds the very same record under id; and it takes a
// new identifier (newQuestionID) when that deck holds another record under
// id (another run added a question under that identifier meanwhile).
struct QuestionAdded {
  IDQ id;
  ::Question question;
  bool again = false;
};

}  // namespace edit

using Edit =
    std::variant<edit::AnswerAdded, edit::ReplyTakenBack, edit::QuestionAdded>;

// What takeBackLatest took back.
struct TakenBack {
  IDQ q;
  ::Question question;  // empty when the deck holds no such question
  ::Answer answer;      // the reply; empty when the record was missing
  ::History entry;
};

// The store: the document's contents, the path they came from, what is kept
// to answer queries quickly, and its document. Its contents change in one
// place only, apply, which every change (PushAnswer, TakeBack,
// takeBackLatest, ...) goes through: it keeps the answer index and the
// document right (spliced when the document allows, otherwise forgotten and
// rendered afresh when asked for) and records the change in the run's
// journal, which the write-back replays on a deck saved meanwhile. A new
// kind of change is a new alternative of Edit with its case in apply (and in
// its replay), never a change made to the contents elsewhere. Not copyable:
// the index and the document's layout lead into these very contents.
class yamlDB final : public DB {
 public:
  yamlDB(const yamlDB&) = delete;
  yamlDB& operator=(const yamlDB&) = delete;

  // The one way to open a deck: the store of the deck at path, read with
  // the reader its text and o call for. Fails with "open PATH: reason",
  // "read PATH: reason" or a reading failure with the path in front ("PATH:
  // yaml: line 4: ..."), followed by a line "PATH:LINE: hint" for each hint
  // the reading had on how to mend it; with o.writeBack, also when the deck
  // must not be written back (see OpenOptions).
  static Result<std::unique_ptr<yamlDB>> open(const std::string& path,
                                              OpenOptions o = {});

  // A store of path holding c, made in the program rather than read: its
  // document is rendered when asked for, and Close never writes it back.
  static std::unique_ptr<yamlDB> holding(Contents c, std::string path = "");

  ::Answer Answer(const IDA& id) const override;
  Result<> Close() override;
  std::map<IDQ, std::vector<::History>> HistoryOf(const IDU& u) const override;
  std::vector<IDQ> CandidatesOf(const IDU& u) const override;
  std::pair<IDA, ::Answer> LastAnswer(const IDU& u,
                                      const IDQ& q) const override;
  std::int64_t Next(const IDU& u, const IDQ& q) const override;
  bool PastCadence(const IDU& u, const IDQ& q) const override;
  Result<> PushAnswer(const IDU& u, const IDQ& q, const Renderable& response,
                      bool pass) override;
  bool TakeBack(const IDU& u, const IDQ& q) override;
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

  // The records, moved out: the store is of no use afterwards but to be
  // destroyed.
  Contents takeContents() { return std::move(c_); }

  // Takes back u's most recent reply recorded in the store, of any run: the
  // history entry of greatest TS among all of u's lists (the later one in
  // its list on a tie), and its answer record when no other history entry
  // refers to it. What was taken back; nothing when u has no entry.
  std::optional<TakenBack> takeBackLatest(const IDU& u);

  // Makes the change e (see Edit), keeps the index and the document right,
  // and records it in the journal. Fails, with nothing changed, when e
  // cannot be made here (a question added under an identifier taken).
  Result<> apply(const Edit& e);

  // Replays this run's journal on other (the deck as re-read by the
  // write-back), as each edit says it is replayed. Fails at the first edit
  // that cannot be made there, other then part changed.
  Result<> replayOn(yamlDB& other) const;

  // A question added in this run (see addQuestion), and what became of it.
  struct NewQuestion {
    ::Question question;
    // Its identifier in the deck: the one addQuestion gave it, or, after a
    // write-back that merged it into a deck saved meanwhile, the one it has
    // there. Empty when that deck holds its text already (and it was not
    // added again): it was not added then, and thereIs is the question
    // that has the text.
    IDQ id;
    IDQ thereIs;
  };

  // Adds q, whose text is not empty, under a new identifier (newQuestionID)
  // and returns the identifier; again when it is added even should a deck
  // saved meanwhile hold its text (see edit::QuestionAdded). Whether this
  // deck holds its text already is the caller's to ask first
  // (questionWithText).
  IDQ addQuestion(::Question q, bool again);
  // The questions addQuestion added, in order, as they stand now.
  std::vector<NewQuestion> questionsAdded() const;

  // True when writing the store back as it is would change the file it was
  // read from: a deck not in the written form (comments, another order of
  // its entries, other quoting). Asked before the store changes.
  bool rewritesText();

 private:
  // What the opening read: the contents, and what the store keeps of the
  // file and of the text.
  struct Opened;
  // A store of path holding c, made in the program.
  yamlDB(std::string path, Contents c);
  // The store of path holding what the opening read.
  yamlDB(std::string path, Opened deck);

  // Reads text, the bytes of the deck at path with the status st, with the
  // reader the text and extras call for.
  static Result<Opened> read(const std::string& path, std::string text,
                             const struct stat& st, ReadExtras extras);

  // How apply makes a change: in this run's own store, or replayed on a
  // deck as re-read.
  enum class Applied : std::uint8_t { here, replayed };
  Result<> apply(const Edit& e, Applied how);

  // The change of each kind: whether it was made.
  Result<> add(const edit::AnswerAdded& e, Applied how);
  bool takeBack(const edit::ReplyTakenBack& e, Applied how);
  Result<> add(const edit::QuestionAdded& e, Applied how);

  // Whether a history entry of any user refers to answer id.
  bool referred(std::string_view id) const;

  // Writes the store back to addr under the write-back lock, merging this
  // run's new answers into the file found there when it is no longer the
  // one read. Fails with the whole message.
  Result<> writeBackLocked();

  // Whether doc is, byte for byte, the text the store was read from.
  bool isTextRead(std::span<const std::string_view> doc) const;

  Contents c_;
  std::string addr_;

  // One change of this run (see apply); for an answer added, whether its
  // history list was made for it, so that taking it back takes the list.
  struct Journaled {
    Edit edit;
    bool madeList = false;
  };
  std::vector<Journaled> journal_;
  // After a write-back that replayed the journal on a deck saved
  // meanwhile: what became there of each question added, in order.
  std::optional<std::vector<NewQuestion>> landed_;
  // Makes the identifiers of addQuestion, once asked for; told of every
  // question added since.
  std::unique_ptr<QuestionIDMaker> ids_;
  // Sets landed_ from found, the deck the journal was just replayed on.
  void noteLanded(const yamlDB& found);

  // Whether Close writes the store back: opened for a run with W.
  bool writeBack_ = false;

  // Where the file read lives, when it was read from a path.
  DeckPlace place_;
  std::uint64_t links_ = 1;

  // The file the contents were read from, as it was then.
  FileStamp readStamp_;
  // The document of c_: the text read, spliced or rendered afresh.
  StoreDocument doc_;
  // Covers Knowledge.Answers once built, by indexAnswers or the first
  // LastAnswer; apply keeps it up to date, or clears it when an answer
  // goes.
  mutable AnswerIndex index_;
};

// Puts e into list, a history in time order, after the entries of its time.
void insertInTimeOrder(std::vector<HistoryEntry>& list, const HistoryEntry& e);
