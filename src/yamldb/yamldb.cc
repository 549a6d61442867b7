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
#include <type_traits>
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
               "left as it is:\n" +
               why.text};
}

// The message when this run's changes cannot be made on the store file as
// another run saved it during this one.
Error notMerged(const std::string& path, const Error& why) {
  return Error{printable(path) +
               " changed during the run in a way this run's changes cannot "
               "be merged into, so it is left as it is: " +
               why.text};
}

// What the opening of a review with W can tell of its write-back: that the
// deck at path is still the file read (from place, of stamp read), and that
// its directory takes the new file, the lock and the ".bak" beside it. A
// review refused here asks nothing, rather than taking answers it cannot
// keep. The refusal is worded for who is to write: a review with W, or a
// command that changes the deck, which W has nothing to do with.
Result<> writeBackCanBeDone(const std::string& path, const DeckPlace& place,
                            const FileStamp& read, KeptFor who) {
  const bool review = who == KeptFor::review;
  const std::string refused =
      printable(path) + (review ? ": not opened for writing back (W is set): "
                                : ": not changed: ");
  const std::string withoutW =
      review ? " Run without W to review without writing the deck back." : "";
  Result<DeckPlace> now = deckPlaceOf(path);
  struct stat st;
  if (!now || *now != place || ::stat(place.file.c_str(), &st) != 0 ||
      st.st_dev != read.dev || st.st_ino != read.ino)
    return fail(refused + "it was moved, removed or replaced as it was read." +
                withoutW);
  std::string dir = dirPrefix(place.file);
  if (dir.size() > 1) dir.pop_back();  // its "/", unless it is the root
  if (dir.empty()) dir = ".";
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return fail(refused +
                "the write-back puts the new deck beside it, and its "
                "directory " +
                printable(dir) + " cannot be written to (" +
                systemReason(errno) + ")." + withoutW);
  return {};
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
  if (journal_.empty() && isTextRead(doc)) return {};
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
        open(addr_, {.extras = {.notes = &notes},
                     .given = OpenOptions::Bytes{std::move(text), st}});
    if (!read) return fail(unreadableNow(addr_, read.error()));
    if (Result<> may = mayWrite(addr_, deckFacts(place_.file, st, &notes),
                                KeptFor::changed);
        !may)
      return fail(may.error());
    found = std::move(*read);
    if (Result<> replayed = replayOn(*found); !replayed)
      return fail(notMerged(addr_, replayed.error()));
    noteLanded(*found);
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

std::vector<IDQ> yamlDB::CandidatesOf(const IDU& u) const {
  std::vector<IDQ> out;
  auto it = c_.Users.find(u);
  if (it == c_.Users.end()) return out;
  const user& who = it->second;
  out.reserve(who.History.size());
  for (const auto& [q, attempts] : who.History) out.push_back(q);
  for (const IDT& t : who.Tags.Assignments)
    for (const auto& [q, question] : c_.Knowledge.Questions)
      if (!who.History.contains(q) && question.Tagged(t)) out.push_back(q);
  // In HistoryOf's order, each once: a question may carry several of the
  // user's tags.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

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
  return apply(edit::AnswerAdded{u, std::move(*drawn),
                                 ::Answer{q, response, nowNanos(), u}, pass});
}

bool yamlDB::TakeBack(const IDU& u, const IDQ& q) {
  for (auto j = journal_.rbegin(); j != journal_.rend(); ++j) {
    const auto* a = std::get_if<edit::AnswerAdded>(&j->edit);
    if (a == nullptr || a->user != u || a->answer.Q != q) continue;
    return takeBack(edit::ReplyTakenBack{u, q, a->id, a->answer.TS, true},
                    Applied::here);
  }
  return false;
}

std::optional<TakenBack> yamlDB::takeBackLatest(const IDU& u) {
  auto who = c_.Users.find(u);
  if (who == c_.Users.end()) return std::nullopt;
  const IdMap<std::vector<HistoryEntry>>::value_type* list = nullptr;
  const HistoryEntry* latest = nullptr;
  for (const auto& entry : who->second.History)
    for (const HistoryEntry& h : entry.second)
      // A tie goes to the later entry of a list, and between lists to the
      // smaller question identifier, whatever the order of the table.
      if (latest == nullptr || h.TS > latest->TS ||
          (h.TS == latest->TS &&
           (&entry == list || entry.first < list->first))) {
        latest = &h;
        list = &entry;
      }
  if (latest == nullptr) return std::nullopt;
  TakenBack out;
  out.q = list->first;
  out.question = Question(out.q);
  out.entry = toHistory(*latest);
  out.answer = Answer(out.entry.A);
  takeBack(edit::ReplyTakenBack{u, out.q, out.entry.A, out.entry.TS, true},
           Applied::here);
  return out;
}

Result<> yamlDB::apply(const Edit& e) { return apply(e, Applied::here); }

Result<> yamlDB::apply(const Edit& e, Applied how) {
  return std::visit(
      [&](const auto& x) -> Result<> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, edit::ReplyTakenBack>) {
          takeBack(x, how);
          return {};
        } else {
          return add(x, how);
        }
      },
      e);
}

Result<> yamlDB::replayOn(yamlDB& other) const {
  for (const Journaled& j : journal_)
    if (Result<> made = other.apply(j.edit, Applied::replayed); !made)
      return made;
  return {};
}

Result<> yamlDB::add(const edit::AnswerAdded& e, Applied how) {
  // Replayed on a deck that has it already (say, merged in by hand).
  if (c_.Knowledge.Answers.contains(e.id)) {
    if (how == Applied::replayed) return {};
    return fail("an answer " + printable(e.id) + " is in the deck already");
  }
  const TextRef key = c_.keep(e.id);
  auto it =
      c_.Knowledge.Answers
          .emplace(key, AnswerRecord{c_.keep(e.answer.Q), c_.keep(e.answer.A),
                                     e.answer.TS, c_.keep(e.user)})
          .first;
  if (index_.built()) index_.add(*it);
  auto& lists = c_.Users[e.user].History;
  const bool madeList = !lists.contains(e.answer.Q);
  std::vector<HistoryEntry>& list = lists[e.answer.Q];
  const HistoryEntry h{key, e.answer.TS, e.pass};
  // This run's attempts follow the earlier ones; replayed among another's,
  // in time order.
  const bool atEnd =
      how == Applied::here || list.empty() || list.back().TS <= h.TS;
  if (how == Applied::here)
    list.push_back(h);
  else
    insertInTimeOrder(list, h);
  journal_.push_back({e, madeList});
  // New answers at the end of their lists: the document is still spliced.
  if (atEnd)
    doc_.answersAdded();
  else
    doc_.forget();
  return {};
}

bool yamlDB::takeBack(const edit::ReplyTakenBack& e, Applied how) {
  auto who = c_.Users.find(e.user);
  if (who == c_.Users.end()) return false;
  auto list = who->second.History.find(e.q);
  if (list == who->second.History.end()) return false;
  std::vector<HistoryEntry>& entries = list->second;
  auto at = std::find_if(
      entries.rbegin(), entries.rend(),
      [&](const HistoryEntry& h) { return h.A == e.id && h.TS == e.ts; });
  if (at == entries.rend()) return false;
  // An answer of this very run goes from the journal as if never made;
  // what the document keeps of the text read stays true then.
  auto mine =
      std::find_if(journal_.begin(), journal_.end(), [&](const Journaled& j) {
        const auto* a = std::get_if<edit::AnswerAdded>(&j.edit);
        return a != nullptr && a->id == e.id;
      });
  const bool ofThisRun = how == Applied::here && mine != journal_.end();
  const bool dropList = entries.size() == 1 && (!ofThisRun || mine->madeList);
  entries.erase(std::next(at).base());
  if (dropList) who->second.History.erase(list);
  // The index leads into the answers, one of which may have moved.
  // An answer of this run has no other entry: its identifier is new.
  if (e.answerToo && (ofThisRun || !referred(e.id)) &&
      c_.Knowledge.Answers.erase(e.id))
    index_.clear();
  if (ofThisRun) {
    journal_.erase(mine);
    doc_.answersAdded();
  } else {
    journal_.push_back({e});
    doc_.forget();
  }
  return true;
}

Result<> yamlDB::add(const edit::QuestionAdded& e, Applied how) {
  IDQ id = e.id;
  if (how == Applied::replayed) {
    if (!e.again &&
        !questionWithText(c_.Knowledge.Questions, e.question.Q).empty())
      return {};
    if (auto there = c_.Knowledge.Questions.find(id);
        there != c_.Knowledge.Questions.end()) {
      if (there->second == e.question) return {};
      id = newQuestionID(c_.Knowledge.Questions, e.question.Tags);
    }
  } else if (c_.Knowledge.Questions.contains(id)) {
    return fail("a question " + printable(id) + " is in the deck already");
  }
  c_.Knowledge.Questions.emplace(id, e.question);
  if (ids_) ids_->taken(id, e.question.Tags);
  journal_.push_back({edit::QuestionAdded{id, e.question, e.again}});
  doc_.forget();
  return {};
}

IDQ yamlDB::addQuestion(::Question q, bool again) {
  assert(!q.Q.empty());
  if (!ids_) ids_ = std::make_unique<QuestionIDMaker>(c_.Knowledge.Questions);
  IDQ id = ids_->next(q.Tags);
  [[maybe_unused]] Result<> made =
      apply(edit::QuestionAdded{id, std::move(q), again});
  assert(made);  // the identifier is free
  return id;
}

std::vector<yamlDB::NewQuestion> yamlDB::questionsAdded() const {
  if (landed_) return *landed_;
  std::vector<NewQuestion> out;
  for (const Journaled& j : journal_)
    if (const auto* a = std::get_if<edit::QuestionAdded>(&j.edit))
      out.push_back({a->question, a->id, {}});
  return out;
}

void yamlDB::noteLanded(const yamlDB& found) {
  // found's journal holds the questions the replay added, in order; those
  // it passed over are not there.
  std::vector<const edit::QuestionAdded*> made;
  for (const Journaled& j : found.journal_)
    if (const auto* a = std::get_if<edit::QuestionAdded>(&j.edit))
      made.push_back(a);
  std::vector<NewQuestion> out;
  std::size_t k = 0;
  for (const Journaled& j : journal_) {
    const auto* a = std::get_if<edit::QuestionAdded>(&j.edit);
    if (a == nullptr) continue;
    if (k < made.size() && made[k]->question == a->question) {
      out.push_back({a->question, made[k++]->id, {}});
      continue;
    }
    IDQ there = questionWithText(found.c_.Knowledge.Questions, a->question.Q);
    // The very record, under its own identifier, was there already.
    if (auto same = found.c_.Knowledge.Questions.find(a->id);
        same != found.c_.Knowledge.Questions.end() &&
        same->second == a->question)
      there = a->id;
    out.push_back({a->question, {}, there});
  }
  landed_ = std::move(out);
}

bool yamlDB::rewritesText() { return !isTextRead(DocumentPieces()); }

bool yamlDB::referred(std::string_view id) const {
  for (const auto& [u, who] : c_.Users)
    for (const auto& [q, list] : who.History)
      for (const HistoryEntry& h : list)
        if (h.A == id) return true;
  return false;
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

struct yamlDB::Opened {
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

Result<std::unique_ptr<yamlDB>> yamlDB::open(const std::string& path,
                                             OpenOptions o) {
  // With the write-back ahead, the reading notes what it would drop.
  std::vector<ReadNote> notes;
  if (o.writeBack && o.extras.notes == nullptr) o.extras.notes = &notes;
  Result<Opened> deck = [&]() -> Result<Opened> {
    if (o.given)
      return read(path, std::move(o.given->text), o.given->st, o.extras);
    Result<DeckPlace> place = deckPlaceOf(path);
    if (!place) return fail(place.error());
    std::string text;
    struct stat st;
    if (Result<> got = readRegular(place->file, path, text, st); !got)
      return fail(got.error().text + missingDeckHint(*place));
    Result<Opened> opened = read(path, std::move(text), st, o.extras);
    if (opened) {
      opened->links = otherLinks(place->file, st);
      opened->place = std::move(*place);
    }
    return opened;
  }();
  if (!deck) return fail(deck.error());
  // The file read is a regular one; its names are counted at the reading.
  if (o.writeBack)
    if (Result<> may =
            mayWrite(path, {S_IFREG, deck->links, o.extras.notes}, o.writer);
        !may)
      return fail(may.error());
  if (o.writeBack && !o.given)
    if (Result<> can =
            writeBackCanBeDone(path, deck->place, deck->stamp, o.writer);
        !can)
      return fail(can.error());
  std::unique_ptr<yamlDB> db(new yamlDB(path, std::move(*deck)));
  db->writeBack_ = o.writeBack;
  return db;
}

Result<yamlDB::Opened> yamlDB::read(const std::string& path, std::string text,
                                    const struct stat& st, ReadExtras extras) {
  Opened deck;
  deck.textSize = text.size();
  // The hash of a large text is taken on a thread of its own, beside the
  // reading (which only reads the text too), and waited for before the
  // YAML reader may take the text apart.
  // The same thread looks for a merge conflict's marker lines: a deck
  // holding one opens for nothing, wherever it stands (git's line merge
  // puts them inside a quoted text too, where the YAML stays valid).
  auto whole = std::make_shared<std::string>(std::move(text));
  std::future<FileStamp> stamping;
  std::size_t marker = std::string::npos;
  if (whole->size() >= (std::size_t{1} << 20)) {
    try {
      stamping = std::async(std::launch::async, [&st, &marker, whole] {
        marker = firstConflictMarker(*whole);
        return stampOf(st, *whole);
      });
    } catch (const std::system_error&) {
    }
  }
  if (!stamping.valid()) {
    marker = firstConflictMarker(*whole);
    deck.stamp = stampOf(st, *whole);
  }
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
    const bool written =
        readWrittenForm(input, deck.c, &rendering, layout.get());
    stamped();
    if (written && marker == std::string::npos) {
      deck.viewsText = true;
      if (rendering) {
        deck.rendering = std::move(input);
        deck.layout = std::move(layout);
      }
      return deck;
    }
    input.reset();
    deck.c = Contents();
    if (lead > 0) whole->insert(0, comments);
  }
  stamped();
  text = std::move(*whole);
  whole.reset();
  std::vector<ReadHint> hints;
  if (extras.hints == nullptr) extras.hints = &hints;
  const std::string shown = printable(path);
  // The file in front, then a line for each hint on how to mend it.
  auto failure = [&](std::string reason) {
    std::string message = shown + ": " + reason;
    for (const ReadHint& h : *extras.hints)
      message += "\n" + shown + ":" + std::to_string(h.line) + ": " + h.text;
    return fail(std::move(message));
  };
  if (marker != std::string::npos) {
    // The markers are what to mend, whether or not the YAML reader fails
    // on them; its failure, when it does, is the reason given.
    ReadHint settle = conflictHint(text, shown);
    Result<> read = readStore(text, deck.c, extras);
    *extras.hints = {settle};
    return failure(read ? "not opened: it holds the marker lines of a merge "
                          "conflict not yet settled"
                        : read.error().text);
  }
  Result<> read = readStoreConsuming(text, deck.c, extras);
  if (!read) return failure(read.error().text);
  return deck;
}

yamlDB::yamlDB(std::string path, Contents c)
    : c_(std::move(c)), addr_(std::move(path)) {}

yamlDB::yamlDB(std::string path, Opened deck)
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

void keepUntilExit(std::unique_ptr<DB> db) {
  // A store to a volatile object is never optimised away, as one to a plain
  // pointer nobody reads is in a release build.
  [[maybe_unused]] static DB* volatile kept = nullptr;
  assert(kept == nullptr);  // once per run
  kept = db.release();
}

Result<std::unique_ptr<DB>> NewDB(const std::string& path, bool writeBack) {
  Result<std::unique_ptr<yamlDB>> db =
      yamlDB::open(path, {.writeBack = writeBack});
  if (!db) return fail(db.error());
  return std::unique_ptr<DB>(std::move(*db));
}
