#include "yamldb/yamldb.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <utility>

#include "yamldb/file.h"
#include "yamldb/lock.h"
#include "yamldb/read.h"
#include "yamldb/write.h"
#include "yamldb/writeback.h"

namespace {

// A question at the end of the cadence is put this far after now.
constexpr std::int64_t kFarAhead = 87600LL * 3600 * 1000000000;

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The whole file, and its stamp in stamp. Fails with "open PATH: reason" or
// "read PATH: reason".
Result<std::string> readFile(const std::string& path, fileStamp& stamp) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fileError("open", path, errno));
  std::string text;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    stamp = stampOf(st);
    if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  }
  int err = readAll(fd, text);
  ::close(fd);
  if (err) return fail(fileError("read", path, err));
  contentHash h;
  h.add(text);
  stamp.hash = h.value();
  return text;
}

// The message when the store file changed during the run and what is there
// now can't be read.
Error unreadableNow(const std::string& path, const Error& why) {
  return Error{path +
               " changed during the run and cannot be read now, so it is "
               "left as it is (this run's answers are in the log): " +
               why.text};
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

std::size_t answerIndex::hashOf(std::string_view u,
                                std::string_view q) noexcept {
  std::size_t h = std::hash<std::string_view>()(u);
  return h ^ (std::hash<std::string_view>()(q) + 0x9E3779B97F4A7C15ULL +
              (h << 6) + (h >> 2));
}

void answerIndex::clear() {
  slots_.clear();
  used_ = 0;
  count_ = 0;
  built_ = false;
}

void answerIndex::build(const idMap<::Answer>& answers) {
  clear();
  built_ = true;
  // Most authors answer a question several times: room for a sixteenth of
  // the answers as keys is a fair first guess; the table grows from there.
  std::size_t n = 16;
  while (n < answers.size() / 8) n *= 2;
  slots_.assign(n, nullptr);
  for (const entry& e : answers) add(e);
}

void answerIndex::grow() {
  std::vector<const entry*> old = std::exchange(
      slots_,
      std::vector<const entry*>(std::max<std::size_t>(16, slots_.size() * 2)));
  const std::size_t mask = slots_.size() - 1;
  for (const entry* e : old) {
    if (e == nullptr) continue;
    std::size_t i = hashOf(e->second.Author, e->second.Q) & mask;
    while (slots_[i] != nullptr) i = (i + 1) & mask;
    slots_[i] = e;
  }
}

void answerIndex::add(const entry& e) {
  ++count_;
  if (e.second.TS <= 0) return;
  if ((used_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hashOf(e.second.Author, e.second.Q) & mask;;
       i = (i + 1) & mask) {
    const entry*& s = slots_[i];
    if (s == nullptr) {
      s = &e;
      ++used_;
      return;
    }
    if (s->second.Author == e.second.Author && s->second.Q == e.second.Q) {
      if (e.second.TS > s->second.TS) s = &e;
      return;
    }
  }
}

const answerIndex::entry* answerIndex::find(std::string_view u,
                                            std::string_view q) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hashOf(u, q) & mask;; i = (i + 1) & mask) {
    const entry* s = slots_[i];
    if (s == nullptr) return nullptr;
    if (s->second.Author == u && s->second.Q == q) return s;
  }
}

::Answer yamlDB::Answer(const IDA& id) const {
  auto it = Knowledge.Answers.find(id);
  return it == Knowledge.Answers.end() ? ::Answer{} : it->second;
}

void yamlDB::Close() {
  const char* w = std::getenv("W");
  if (w == nullptr || *w == '\0') return;
  Result<> r = writeBackLocked();
  if (!r) fatal(r.error());
}

Result<> yamlDB::writeBackLocked() {
  // Rendered before the lock is taken: the lock is held for the file's few
  // steps only.
  const std::string& doc = Document();
  Result<storeLock> lock = storeLock::take(addr);
  if (!lock) return fail(lock.error());
  Result<fileNow> now = compareWithFile(addr, readStamp);
  if (!now) return fail(unreadableNow(addr, now.error()));
  // A store gone from its path is reported by the write-back.
  if (now->state != fileNow::changed) return writeBack(addr, doc);

  // Another run or an editor saved the file since it was read: this run's
  // answers go into what is there now, and that is what the ".bak" keeps.
  yamlDB found;
  found.addr = addr;
  found.textSize = now->text.size();
  Result<> read = readStoreConsuming(now->text, found);
  if (!read) return fail(unreadableNow(addr, read.error()));
  addNewAnswersTo(found);
  document_.reset();
  return writeBack(addr, found.Document());
}

void yamlDB::addNewAnswersTo(yamlDB& other) const {
  for (const newAnswer& n : added_) {
    if (!other.Knowledge.Answers.emplace(n.id, n.answer).second) continue;
    std::vector<::History>& list =
        other.Users[n.user].History[n.answer.Q];
    auto at = list.end();
    while (at != list.begin() && std::prev(at)->TS > n.entry.TS) --at;
    list.insert(at, n.entry);
  }
  other.index_.clear();
  other.document_.reset();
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
  added_.push_back(newAnswer{u, it->first, it->second, {it->first, ts, pass}});
  document_.reset();
  return {};
}

::Question yamlDB::Question(const IDQ& id) const {
  auto it = Knowledge.Questions.find(id);
  return it == Knowledge.Questions.end() ? ::Question{} : it->second;
}

const std::string& yamlDB::Document() {
  if (!document_) document_ = render(*this, textSize);
  return *document_;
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

Result<std::unique_ptr<yamlDB>> newYamlDB(const std::string& path) {
  auto db = std::make_unique<yamlDB>();
  db->addr = path;
  Result<std::string> text = readFile(path, db->readStamp);
  if (!text) return fail(text.error());
  db->textSize = text->size();
  Result<> read = readStoreConsuming(*text, *db);
  if (!read) return fail(read.error());
  // The answer index is built by the first LastAnswer: a run that asks
  // nothing has no use for it.
  return db;
}

Result<std::unique_ptr<DB>> NewDB() {
  const char* p = std::getenv("DB");
  Result<std::unique_ptr<yamlDB>> db = newYamlDB(p ? p : "");
  if (!db) return fail(db.error());
  return std::unique_ptr<DB>(std::move(*db));
}
