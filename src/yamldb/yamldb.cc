#include "yamldb/yamldb.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <utility>

#include "yamldb/file.h"
#include "yamldb/read.h"
#include "yamldb/write.h"
#include "yamldb/writeback.h"

namespace {

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A new random (version 4) UUID in its lower-case 8-4-4-4-12 text form, from
// 16 bytes of the system's secure random source. Stops the program when the
// source fails.
std::string newAnswerID() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fatal(Error{"getrandom: " + systemReason(errno)});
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
  auto it = Knowledge.Answers.find(id);
  return it == Knowledge.Answers.end() ? ::Answer{} : it->second;
}

void yamlDB::Close() {
  const char* w = std::getenv("W");
  if (w == nullptr || *w == '\0') return;
  Result<> r = writeBack(addr, Document());
  if (!r) fatal(r.error());
}

std::map<IDQ, std::vector<::History>> yamlDB::HistoryOf(const IDU& u) const {
  std::map<IDQ, std::vector<::History>> out;
  auto it = Users.find(u);
  if (it == Users.end()) return out;
  const user& who = it->second;
  for (const auto& [q, attempts] : who.History) out.emplace(q, attempts);
  for (const IDT& t : who.Tags.Assignments)
    for (const auto& [q, question] : Knowledge.Questions)
      if (!out.contains(q) && question.Tagged(t))
        out.emplace(q, std::vector<::History>{});
  return out;
}

std::pair<IDA, ::Answer> yamlDB::LastAnswer(const IDU& u, const IDQ& q) const {
  if (!index_.covers(Knowledge.Answers.size())) index_.build(Knowledge.Answers);
  const answerIndex::entry* e = index_.find(u, q);
  if (e == nullptr) return {};
  return *e;
}

std::int64_t yamlDB::Next(const IDU& u, const IDQ& q) const {
  std::int64_t progress = 0;
  if (auto who = Users.find(u); who != Users.end())
    if (auto list = who->second.History.find(q);
        list != who->second.History.end())
      for (const ::History& h : list->second) progress += h.Pass ? 1 : -1;
  if (progress < 0) progress = 0;
  if (progress >= static_cast<std::int64_t>(Cadence.size()))
    return now() + kFarAhead;
  // A due time past the end of the clock's range is as good as never.
  std::int64_t due = 0;
  if (__builtin_add_overflow(
          lastTS(u, q), Cadence[static_cast<std::size_t>(progress)].ns, &due))
    return std::numeric_limits<std::int64_t>::max();
  return due;
}

Result<> yamlDB::PushAnswer(const IDU& u, const IDQ& q,
                            const Renderable& response, bool pass) {
  IDA id = newAnswerID();
  // Never put a new answer over an earlier one, however unlikely the draw.
  while (Knowledge.Answers.contains(id)) id = newAnswerID();
  std::int64_t ts = now();
  bool indexed = index_.covers(Knowledge.Answers.size());
  auto it =
      Knowledge.Answers.emplace(std::move(id), ::Answer{q, response, ts, u})
          .first;
  if (indexed)
    index_.add(*it);
  else
    index_.clear();
  Users[u].History[q].push_back(::History{it->first, ts, pass});
  document_.reset();
  return {};
}

::Question yamlDB::Question(const IDQ& id) const {
  auto it = Knowledge.Questions.find(id);
  return it == Knowledge.Questions.end() ? ::Question{} : it->second;
}

const std::string& yamlDB::Document() {
  if (!document_) document_ = render(*this, textSize_);
  return *document_;
}

std::vector<IDU> yamlDB::UserIDs() const {
  std::vector<IDU> out;
  out.reserve(Users.size());
  for (const auto& [u, who] : Users) out.push_back(u);
  std::sort(out.begin(), out.end());
  return out;
}

std::int64_t yamlDB::lastTS(const IDU& u, const IDQ& q) const {
  std::int64_t latest = 0;
  auto who = Users.find(u);
  if (who == Users.end()) return latest;
  auto list = who->second.History.find(q);
  if (list == who->second.History.end()) return latest;
  for (const ::History& h : list->second)
    if (h.TS > latest) latest = h.TS;
  return latest;
}

void yamlDB::indexAnswers() { index_.build(Knowledge.Answers); }

Result<std::unique_ptr<yamlDB>> newYamlDB(const std::string& path,
                                          readExtras extras) {
  auto db = std::make_unique<yamlDB>();
  db->addr = path;
  Result<std::string> text = readFile(path);
  if (!text) return fail(text.error());
  db->textSize_ = text->size();
  std::vector<readHint> hints;
  if (extras.hints == nullptr) extras.hints = &hints;
  Result<> read = readStoreConsuming(*text, *db, extras);
  if (!read) {
    // The file in front, then a line for each hint on how to mend it.
    std::string message = path + ": " + read.error().text;
    for (const readHint& h : *extras.hints)
      message += "\n" + path + ":" + std::to_string(h.line) + ": " + h.text;
    return fail(std::move(message));
  }
  // The answer index is built by the first LastAnswer: a run that asks
  // nothing has no use for it.
  return db;
}

Result<std::unique_ptr<yamlDB>> newYamlDB(const std::string& path) {
  return newYamlDB(path, {});
}

Result<> keepsAllItRead(const std::string& path,
                        const std::vector<readNote>& notes) {
  std::string lost;
  for (const readNote& n : notes)
    if (lostByWriteBack(n))
      lost += path + ":" + std::to_string(n.line) + ": " + describe(n) + "\n";
  if (lost.empty()) return {};
  return fail(path +
              ": not opened for writing back (W is set): the write-back would "
              "drop what these lines hold:\n" +
              lost + "Correct them, or run without W to review without writing "
              "the deck back.");
}

Result<std::string> deckPath() {
  const char* p = std::getenv("DB");
  if (p == nullptr || *p == '\0')
    return fail(std::string("DB ") + (p ? "is empty" : "is not set") +
                ": it names the deck to review, as in DB=deck.yaml recall");
  return std::string(p);
}

Result<std::unique_ptr<DB>> NewDB() {
  Result<std::string> where = deckPath();
  if (!where) return fail(where.error());
  const std::string& path = *where;
  // With the write-back ahead, the reading notes what it would drop.
  const char* w = std::getenv("W");
  std::vector<readNote> notes;
  readExtras extras;
  if (w != nullptr && *w != '\0') extras.notes = &notes;
  Result<std::unique_ptr<yamlDB>> db = newYamlDB(path, extras);
  if (!db) return fail(db.error());
  if (Result<> kept = keepsAllItRead(path, notes); !kept)
    return fail(kept.error());
  return std::unique_ptr<DB>(std::move(*db));
}
