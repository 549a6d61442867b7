#include "yamldb/yamldb.h"

#include <cstdlib>

#include "yamldb/read.h"
#include "yamldb/write.h"
#include "yamldb/writeback.h"

// Stubs until the store lands.
bool Question::Tagged(const IDT& t) const {
  for (const IDT& x : Tags)
    if (x == t) return true;
  return false;
}

::Answer yamlDB::Answer(const IDA&) const { return {}; }
void yamlDB::Close() {}
std::map<IDQ, std::vector<::History>> yamlDB::HistoryOf(const IDU&) const { return {}; }
std::pair<IDA, ::Answer> yamlDB::LastAnswer(const IDU&, const IDQ&) const { return {}; }
std::int64_t yamlDB::Next(const IDU&, const IDQ&) const { return 0; }
Result<> yamlDB::PushAnswer(const IDU&, const IDQ&, const Renderable&, bool) { return {}; }
::Question yamlDB::Question(const IDQ&) const { return {}; }
const std::string& yamlDB::Document() {
  if (!document_) document_ = render(*this);
  return *document_;
}
std::int64_t yamlDB::lastTS(const IDU&, const IDQ&) const { return 0; }
void yamlDB::indexAnswers() {}

Result<std::unique_ptr<yamlDB>> newYamlDB(const std::string& path) {
  auto db = std::make_unique<yamlDB>();
  db->addr = path;
  return db;
}

Result<std::unique_ptr<DB>> NewDB() {
  const char* p = std::getenv("DB");
  Result<std::unique_ptr<yamlDB>> db = newYamlDB(p ? p : "");
  if (!db) return fail(db.error());
  return std::unique_ptr<DB>(std::move(*db));
}
