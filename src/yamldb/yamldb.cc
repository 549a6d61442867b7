// yamlDB, the store behind the DB interface: opening a deck with the reader
// it calls for, the queries, new answers, and the close that writes back.

#include "yamldb/yamldb.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include "printable.h"
#include "yamldb/fastread.h"
#include "yamldb/file.h"
#include "yamldb/lock.h"
#include "yamldb/new_question.h"
#include "yamldb/read.h"
#include "yamldb/write.h"
#include "yamldb/writeback.h"

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// What Next gives for a question past the end of the cadence: this long
// after the moment of the call, so that it is not due again.
constexpr std::int64_t kFarAhead = 3650 * kDay;

// The message when the store file changed during the run and what is there
// now can't be read.
Error unreadableNow(const std::string& path, const Error& why) {
  return Error{printable(path) +
               " changed during the run and cannot be read now, so it is "
               "left as it is (this run's answers are in the log):\n" +
               why.text};
}

// A new random (version 4) UUID in its lower-case 8-4-4-4-12 text form, from
// 16 bytes of the system's secure random source; the source's failure.
Result<std::string> newAnswerID() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("getrandom: " + systemReason(errno));
    got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char hex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < sizeof b; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += hex[b[i] >> 4];
    id += hex[b[i] & 0x0F];
  }
  return id;
}

}  // namespace

bool Question::Tagged(const IDT& t) const {
  for (const IDT& x : Tags)
    if (x == t) return true;
  return false;
}

::Answer yamlDB::Answer(const IDA& id) const {
  auto it = c_.Knowledge.Answers.find(id);
  return it == c_.Knowledge.Answers.end() ? ::Answer{} : toAnswer(it->second);
}

Result<> yamlDB::Close() {
  if (!writeBack_) return {};
  return writeBackLocked();
}

Result<> yamlDB::writeBackLocked() {
  // Rendered before the lock is taken: the lock is held for the file's few
  // steps only.
  std::vector<std::string_view> doc = DocumentPieces();
  // Nothing of this run to add, and the document is the very text read:
  // writing it would only put a copy of the deck over the ".bak" file, the
  // undo of the latest review that changed something. A deck saved by
  // someone else meanwhile is left as they saved it too.
  if (added_.empty() && newQuestions_.empty() && isTextRead(doc)) return {};
  // Only into the file the run read: never through a link someone swapped
  // in, nor into another directory.
  Result<DeckPlace> now = deckPlaceOf(addr_);
  if (!now)
    return fail(leftAlone(printable(addr_) +
                          " now leads through a symbolic link that "
                          "is not followed") +
                ":\n" + now.error().text);
  if (*now != place_)
    return fail(leftAlone(
        printable(addr_) + " now leads to " + printable(now->file) +
        ", not to the file read at the start, " + printable(place_.file)));
  // Beside the file itself, so that runs reaching it through different links
  // share the lock.
  Result<StoreLock> lock = StoreLock::take(place_.file);
  if (!lock)
    return fail(leftAlone(printable(addr_) +
                          " is not written back: " + lock.error().text));

  // Should another run or an editor have saved the file since it was read,
  // this run's answers go into what is there now, and that is what the
  // ".bak" keeps. Read as at the start of a run with W set, what the
  // written file would lose included.
  std::unique_ptr<yamlDB> found;
  auto remerge =
      [&](std::string text,
          const struct stat& st) -> Result<std::vector<std::string_view>> {
    std::vector<ReadNote> notes;
    found.reset();
    Result<std::unique_ptr<yamlDB>> read =
        newYamlDBFrom(addr_, std::move(text), st, {nullptr, &notes});
    if (!read) return fail(unreadableNow(addr_, read.error()));
    if (Result<> kept = keepsAllItRead(addr_, notes, KeptFor::changed); !kept)
      return fail(kept.error());
    found = std::move(*read);
    addNewAnswersTo(*found);
    addNewQuestionsTo(*found);
    doc_.forget();
    return found->DocumentPieces();
  };
  return writeBackMerging(addr_, place_, readStamp_, std::move(doc), remerge);
}

bool yamlDB::isTextRead(std::span<const std::string_view> doc) const {
  if (readStamp_.size < 0) return false;
  std::size_t total = 0;
  for (std::string_view p : doc) total += p.size();
  if (total != static_cast<std::size_t>(readStamp_.size)) return false;
  // The text kept as its own rendering needs no second look.
  if (doc_.isText(doc)) return true;
  ContentHash h;
  for (std::string_view p : doc) h.add(p);
  return h.value() == readStamp_.hash;
}

void insertInTimeOrder(std::vector<HistoryEntry>& list, const HistoryEntry& e) {
  auto at = list.end();
  while (at != list.begin() && std::prev(at)->TS > e.TS) --at;
  list.insert(at, e);
}

void yamlDB::addNewAnswersTo(yamlDB& other) const {
  for (const NewAnswer& n : added_) {
    if (other.c_.Knowledge.Answers.contains(n.id)) continue;
    // Copied into other's own storage: its records must not lead into
    // this store.
    const TextRef id = other.c_.keep(n.id);
    other.c_.Knowledge.Answers.emplace(
        id, AnswerRecord{other.c_.keep(n.answer.Q), other.c_.keep(n.answer.A),
                         n.answer.TS, other.c_.keep(n.answer.Author)});
    insertInTimeOrder(other.c_.Users[n.user].History[n.answer.Q],
                      HistoryEntry{id, n.entry.TS, n.entry.Pass});
  }
  other.index_.clear();
  other.doc_.forget();
}

IDQ yamlDB::addQuestion(::Question q, bool again) {
  assert(!q.Q.empty());
  IDQ id = newQuestionID(c_.Knowledge.Questions, q.Tags);
  c_.Knowledge.Questions.emplace(id, q);
  newQuestions_.push_back(NewQuestion{std::move(q), again, id, {}});
  doc_.forget();
  return id;
}

void yamlDB::addNewQuestionsTo(yamlDB& other) {
  // In the order they were added, each checked against the deck as it is
  // now, the questions added before it included: a text someone else added
  // meanwhile, or an identifier they took, is found here.
  for (NewQuestion& n : newQuestions_) {
    n.thereIs.clear();
    if (!n.again) {
      n.thereIs = questionWithText(other.c_.Knowledge.Questions, n.question.Q);
      if (!n.thereIs.empty()) {
        n.id.clear();
        continue;
      }
    }
    if (n.id.empty() || other.c_.Knowledge.Questions.contains(n.id))
      n.id = newQuestionID(other.c_.Knowledge.Questions, n.question.Tags);
    other.c_.Knowledge.Questions.emplace(n.id, n.question);
  }
  other.doc_.forget();
}

bool yamlDB::rewritesText() { return !isTextRead(DocumentPieces()); }

std::map<IDQ, std::vector<::History>> yamlDB::HistoryOf(const IDU& u) const {
  std::map<IDQ, std::vector<::History>> out;
  auto it = c_.Users.find(u);
  if (it == c_.Users.end()) return out;
  const user& who = it->second;
  for (const auto& [q, attempts] : who.History) {
    std::vector<::History>& list = out[q];
    list.reserve(attempts.size());
    for (const HistoryEntry& h : attempts) list.push_back(toHistory(h));
  }
  for (const IDT& t : who.Tags.Assignments)
    for (const auto& [q, question] : c_.Knowledge.Questions)
      if (!out.contains(q) && question.Tagged(t))
        out.emplace(q, std::vector<::History>{});
  return out;
}

std::pair<IDA, ::Answer> yamlDB::LastAnswer(const IDU& u, const IDQ& q) const {
  if (!index_.built()) indexAnswers();
  const AnswerIndex::Entry* e = index_.find(u, q);
  if (e == nullptr) return {};
  return {e->first.str(), toAnswer(e->second)};
}

std::int64_t yamlDB::progress(const IDU& u, const IDQ& q) const {
  std::int64_t net = 0;
  if (auto who = c_.Users.find(u); who != c_.Users.end())
    if (auto list = who->second.History.find(q);
        list != who->second.History.end())
      for (const HistoryEntry& h : list->second) net += h.Pass ? 1 : -1;
  return net < 0 ? 0 : net;
}

bool yamlDB::PastCadence(const IDU& u, const IDQ& q) const {
  return progress(u, q) >= static_cast<std::int64_t>(c_.Cadence.size());
}

std::int64_t yamlDB::Next(const IDU& u, const IDQ& q) const {
  const std::int64_t progress = this->progress(u, q);
  if (progress >= static_cast<std::int64_t>(c_.Cadence.size()))
    return nowNanos() + kFarAhead;
  // A due time past the end of the clock's range is as good as never.
  std::int64_t due = 0;
  if (__builtin_add_overflow(lastTS(u, q),
                             c_.Cadence[static_cast<std::size_t>(progress)].ns,
                             &due))
    return std::numeric_limits<std::int64_t>::max();
  return due;
}

Result<> yamlDB::PushAnswer(const IDU& u, const IDQ& q,
                            const Renderable& response, bool pass) {
  Result<std::string> drawn = newAnswerID();
  // Never put a new answer over an earlier one, however unlikely the draw.
  while (drawn && c_.Knowledge.Answers.contains(*drawn)) drawn = newAnswerID();
  if (!drawn) return fail(drawn.error());
  IDA id = std::move(*drawn);
  std::int64_t ts = nowNanos();
  const TextRef key = c_.keep(id);
  auto it = c_.Knowledge.Answers
                .emplace(key, AnswerRecord{c_.keep(q), c_.keep(response), ts,
                                           c_.keep(u)})
                .first;
  if (index_.built()) index_.add(*it);
  c_.Users[u].History[q].push_back(HistoryEntry{key, ts, pass});
  added_.push_back(
      NewAnswer{u, id, ::Answer{q, response, ts, u}, {id, ts, pass}});
  doc_.answersAdded();
  return {};
}

::Question yamlDB::Question(const IDQ& id) const {
  auto it = c_.Knowledge.Questions.find(id);
  return it == c_.Knowledge.Questions.end() ? ::Question{} : it->second;
}

std::vector<std::string_view> yamlDB::DocumentPieces() {
  return doc_.pieces(c_);
}

const std::string& yamlDB::Document() { return doc_.whole(c_); }

std::vector<IDU> yamlDB::UserIDs() const {
  std::vector<IDU> out;
  out.reserve(c_.Users.size());
  for (const auto& [u, who] : c_.Users) out.push_back(u);
  std::sort(out.begin(), out.end());
  return out;
}

std::int64_t yamlDB::lastTS(const IDU& u, const IDQ& q) const {
  std::int64_t latest = 0;
  auto who = c_.Users.find(u);
  if (who == c_.Users.end()) return latest;
  auto list = who->second.History.find(q);
  if (list == who->second.History.end()) return latest;
  for (const HistoryEntry& h : list->second)
    if (h.TS > latest) latest = h.TS;
  return latest;
}

void yamlDB::indexAnswers() const {
  // Every answer the program records has its history entry: the history
  // lists are as many as the pairs, as near as a hand-edited store allows.
  std::size_t lists = 0;
  for (const auto& [id, who] : c_.Users) lists += who.History.size();
  index_.build(c_.Knowledge.Answers, lists);
}

Result<OpenedDeck> openDeck(const std::string& path, ReadExtras extras) {
  Result<DeckPlace> place = deckPlaceOf(path);
  if (!place) return fail(place.error());
  std::string text;
  struct stat st;
  if (Result<> read = readRegular(place->file, path, text, st); !read)
    return fail(read.error());
  Result<OpenedDeck> deck = openDeckFrom(path, std::move(text), st, extras);
  if (deck) {
    deck->links = otherLinks(place->file, st);
    deck->place = std::move(*place);
  }
  return deck;
}

Result<OpenedDeck> openDeckFrom(const std::string& path, std::string text,
                                const struct stat& st, ReadExtras extras) {
  OpenedDeck deck;
  deck.textSize = text.size();
  // The hash of a large text is taken on a thread of its own, beside the
  // reading (which only reads the text too), and waited for before the
  // YAML reader may take the text apart.
  auto whole = std::make_shared<std::string>(std::move(text));
  std::future<FileStamp> stamping;
  if (whole->size() >= (std::size_t{1} << 20)) {
    try {
      stamping = std::async(std::launch::async,
                            [&st, whole] { return stampOf(st, *whole); });
    } catch (const std::system_error&) {
    }
  }
  if (!stamping.valid()) deck.stamp = stampOf(st, *whole);
  auto stamped = [&] {
    if (stamping.valid()) deck.stamp = stamping.get();
  };
  // A store in the written form is its own rendering when its entries are
  // in the writer's key order: it is kept as the document until the store
  // changes (with its entries in another order, the store is rendered when
  // the document is asked for). It holds nothing a reading notes, but where
  // its records stand only the YAML reader says. Any other text goes to the
  // YAML reader, whose failures are the opening's.
  // Comment lines on top (a note left by hand) leave the rest as it was:
  // it is tried in the written form without them.
  if (extras.lines == nullptr) {
    // Those lines come off once the hash of the whole text is done with it.
    const std::size_t lead = leadingCommentSize(*whole);
    std::string comments;
    if (lead > 0) {
      stamped();
      comments = whole->substr(0, lead);
      whole->erase(0, lead);
    }
    std::shared_ptr<const std::string> input = whole;
    bool rendering = false;
    auto layout = std::make_unique<TextLayout>();
    if (readWrittenForm(input, deck.c, &rendering, layout.get())) {
      stamped();
      deck.viewsText = true;
      if (rendering) {
        deck.rendering = std::move(input);
        deck.layout = std::move(layout);
      }
      return deck;
    }
    input.reset();
    if (lead > 0) whole->insert(0, comments);
  }
  stamped();
  text = std::move(*whole);
  whole.reset();
  std::vector<ReadHint> hints;
  if (extras.hints == nullptr) extras.hints = &hints;
  Result<> read = readStoreConsuming(text, deck.c, extras);
  if (!read) {
    // The file in front, then a line for each hint on how to mend it.
    const std::string shown = printable(path);
    std::string message = shown + ": " + read.error().text;
    for (const ReadHint& h : *extras.hints)
      message += "\n" + shown + ":" + std::to_string(h.line) + ": " + h.text;
    return fail(std::move(message));
  }
  return deck;
}

yamlDB::yamlDB(std::string path, Contents c)
    : c_(std::move(c)), addr_(std::move(path)) {}

yamlDB::yamlDB(std::string path, OpenedDeck deck)
    : c_(std::move(deck.c)),
      addr_(std::move(path)),
      place_(std::move(deck.place)),
      links_(deck.links),
      readStamp_(deck.stamp),
      doc_(deck.textSize, deck.viewsText, std::move(deck.rendering),
           std::move(deck.layout)) {
  // The answer index is built by the first LastAnswer: a run that asks
  // nothing has no use for it.
}

std::unique_ptr<yamlDB> yamlDB::holding(Contents c, std::string path) {
  return std::unique_ptr<yamlDB>(new yamlDB(std::move(path), std::move(c)));
}

std::unique_ptr<yamlDB> yamlDB::of(const std::string& path, OpenedDeck deck) {
  return std::unique_ptr<yamlDB>(new yamlDB(path, std::move(deck)));
}

Result<std::unique_ptr<yamlDB>> newYamlDB(const std::string& path,
                                          ReadExtras extras) {
  Result<OpenedDeck> deck = openDeck(path, extras);
  if (!deck) return fail(deck.error());
  return yamlDB::of(path, std::move(*deck));
}

Result<std::unique_ptr<yamlDB>> newYamlDBFrom(const std::string& path,
                                              std::string text,
                                              const struct stat& st,
                                              ReadExtras extras) {
  Result<OpenedDeck> deck = openDeckFrom(path, std::move(text), st, extras);
  if (!deck) return fail(deck.error());
  return yamlDB::of(path, std::move(*deck));
}

Result<std::unique_ptr<yamlDB>> newYamlDB(const std::string& path) {
  return newYamlDB(path, {});
}

Result<> keepsAllItRead(const std::string& path,
                        const std::vector<ReadNote>& notes, KeptFor why) {
  // At the opening, the first places, enough to start on; --check lists
  // them all.
  const std::size_t shown = why == KeptFor::review || why == KeptFor::adding
                                ? 20
                                : std::numeric_limits<std::size_t>::max();
  const std::string named = printable(path);
  std::string lost;
  std::size_t count = 0;
  for (const ReadNote& n : notes)
    if (lostByWriteBack(n) && ++count <= shown)
      lost += named + ":" + std::to_string(n.line) + ": " + describe(n) + "\n";
  if (count == 0) return {};
  switch (why) {
    case KeptFor::review:
      if (count > shown)
        lost += "and " + std::to_string(count - shown) +
                " more places (recall --check lists them all)\n";
      return fail(named +
                  ": not opened for writing back (W is set): the write-back "
                  "would drop what these lines hold:\n" +
                  lost +
                  "Correct them, or run without W to review without writing "
                  "the deck back.");
    case KeptFor::merge:
      return fail(named +
                  ": not merged: the merged deck would drop what these lines "
                  "hold:\n" +
                  lost + "Correct them, then merge again.");
    case KeptFor::adding:
      if (count > shown)
        lost += "and " + std::to_string(count - shown) +
                " more places (recall --check lists them all)\n";
      return fail(named +
                  ": not changed: writing it back would drop what these "
                  "lines hold:\n" +
                  lost +
                  "Correct them (recall --check lists each), then add "
                  "again.");
    case KeptFor::changed:
      break;
  }
  lost.pop_back();  // the line feed after the last place
  return fail(named +
              " changed during the run and now holds what a write-back "
              "would drop, so it is left as it is (this run's answers are "
              "in the log):\n" +
              lost);
}

std::string partedLinks(std::uint64_t links) {
  return "the deck has " + std::to_string(links) +
         " hard links (names of one file), and a write-back would part them: "
         "it puts a new file under this name, and the other names would keep "
         "the old deck";
}

void keepUntilExit(std::unique_ptr<DB> db) {
  // A store to a volatile object is never optimised away, as one to a plain
  // pointer nobody reads is in a release build.
  [[maybe_unused]] static DB* volatile kept = nullptr;
  assert(kept == nullptr);  // once per run
  kept = db.release();
}

Result<std::unique_ptr<yamlDB>> openStore(const std::string& path,
                                          bool writeBack, KeptFor why) {
  // With the write-back ahead, the reading notes what it would drop.
  std::vector<ReadNote> notes;
  ReadExtras extras;
  if (writeBack) extras.notes = &notes;
  Result<std::unique_ptr<yamlDB>> db = newYamlDB(path, extras);
  if (!db) return fail(db.error());
  if (writeBack && (*db)->hardLinks() > 1) {
    if (why == KeptFor::adding)
      return fail(printable(path) +
                  ": not changed: " + partedLinks((*db)->hardLinks()) +
                  ". Make the other names symbolic links to it.");
    return fail(printable(path) + ": not opened for writing back (W is set): " +
                partedLinks((*db)->hardLinks()) +
                ". Make the other names symbolic links to it, or run without "
                "W to review without writing the deck back.");
  }
  if (Result<> kept = keepsAllItRead(path, notes, why); !kept)
    return fail(kept.error());
  (*db)->writeBack_ = writeBack;
  return db;
}

Result<std::unique_ptr<DB>> NewDB(const std::string& path, bool writeBack) {
  Result<std::unique_ptr<yamlDB>> db = openStore(path, writeBack);
  if (!db) return fail(db.error());
  return std::unique_ptr<DB>(std::move(*db));
}

std::vector<duration> builtInCadence() {
  return {{kDay},      {3 * kDay},  {kWeek},    {kWeek + 2 * kDay},
          {2 * kWeek}, {4 * kWeek}, {8 * kWeek}};
}

Result<> createEmptyDeck(const std::string& path) {
  Contents c;
  c.Cadence = builtInCadence();
  const std::string doc = render(c);
  const int fd = ::open(
      path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(fileError("open", path, errno));
  // A deck half made is no deck: it goes again on any failure.
  auto undo = [&](const char* op, int err) {
    ::close(fd);
    ::unlink(path.c_str());
    return fail(fileError(op, path, err));
  };
  std::size_t done = 0;
  while (done < doc.size()) {
    ssize_t n = ::write(fd, doc.data() + done, doc.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return undo("write", errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return undo("write", errno);
  if (::close(fd) != 0) {
    ::unlink(path.c_str());
    return fail(fileError("close", path, errno));
  }
  return {};
}
