// Unit tests of the reader of the written form: what it takes, what it
// leaves to the YAML reader, and records that view the text read.

#include "yamldb/fastread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "testutil.h"
#include "yamldb/read.h"
#include "yamldb/write.h"
#include "yamldb/yamldb.h"

namespace {

// A small store with a text of each style, as the writer writes it.
Contents sample() {
  Contents db;
  db.Knowledge.Questions["q1"] = {
      "What is 2+2?", {"even", "key: value"}, {"math"}};
  db.Knowledge.Questions["q2"] = {"two\nlines", {}, {"42"}};
  db.Knowledge.Answers["a1"] = {"q1", "4", 1680700000000000000, "ana"};
  db.Knowledge.Answers["a2"] = {"q2", "tab\there", 5, "ana"};
  db.Users["ana"] = {{{"math"}},
                     {{"q1", {{"a1", 1680700000000000000, true}}},
                      {"q2", {{"a2", 5, false}}}}};
  db.Users["ben"] = {};
  db.Cadence = {duration{kDay}, duration{3 * kDay}};
  return db;
}

// readWrittenForm of a copy of text.
bool fastRead(const std::string& text, Contents& db,
              bool* rendering = nullptr) {
  return readWrittenForm(std::make_shared<const std::string>(text), db,
                         rendering);
}

bool emptyStore(const Contents& db) {
  return db.Knowledge.Questions.empty() && db.Knowledge.Answers.empty() &&
         db.Users.empty() && db.Cadence.empty();
}

void replace(std::string& s, const std::string& from, const std::string& to) {
  std::size_t at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

TEST(FastReadTest, TakesTheWrittenForm) {
  const Contents db = sample();
  const std::string doc = render(db);
  Contents fast;
  ASSERT_TRUE(fastRead(doc, fast));
  EXPECT_EQ(fast.Knowledge, db.Knowledge);
  EXPECT_EQ(fast.Users, db.Users);
  EXPECT_EQ(fast.Cadence, db.Cadence);

  Contents none;
  ASSERT_TRUE(fastRead(render(none), none));
  EXPECT_TRUE(emptyStore(none));
}

// Texts that stand in the input as they read are views into it, held by the
// contents and every copy of them however long the caller keeps the text;
// the others are copies.
TEST(FastReadTest, RecordsViewTheTextTheyWereReadFrom) {
  auto text = std::make_shared<const std::string>(render(sample()));
  std::weak_ptr<const std::string> seen = text;
  const char* from = text->data();
  const char* to = from + text->size();
  auto inText = [&](TextRef t) { return t.data() >= from && t.data() < to; };
  Contents copy;
  {
    Contents fast;
    ASSERT_TRUE(readWrittenForm(text, fast));
    text.reset();
    EXPECT_FALSE(seen.expired());
    auto a1 = fast.Knowledge.Answers.find("a1");
    ASSERT_NE(a1, fast.Knowledge.Answers.end());
    EXPECT_TRUE(inText(a1->first));
    EXPECT_TRUE(inText(a1->second.Q));
    EXPECT_TRUE(inText(a1->second.A));  // "4", in quotes
    EXPECT_TRUE(inText(a1->second.Author));
    EXPECT_TRUE(inText(fast.Users["ana"].History["q1"][0].A));
    // Written with an escape: a copy.
    auto a2 = fast.Knowledge.Answers.find("a2");
    ASSERT_NE(a2, fast.Knowledge.Answers.end());
    EXPECT_EQ(a2->second.A, "tab\there");
    EXPECT_FALSE(inText(a2->second.A));
    copy = fast;
  }
  EXPECT_FALSE(seen.expired());
  EXPECT_EQ(copy, sample());
  copy = Contents{};
  EXPECT_TRUE(seen.expired());
}

// Texts near the written form that it declines: the YAML reader reads them
// alike or refuses them, and opening gives exactly its result.
TEST(FastReadTest, LeavesEverythingElseToTheYamlReader) {
  const std::string doc = render(sample());
  struct Case {
    const char* what;
    std::string from, to;  // the first from in the document becomes to
  };
  const Case cases[] = {
      {"a comment first", "knowledge:\n", "# deck\nknowledge:\n"},
      {"a comment inside", "    q2:\n", "    # next\n    q2:\n"},
      {"a comment after a value", "      a: \"4\"\n",
       "      a: \"4\" # four\n"},
      {"a byte-order mark", "knowledge:\n", "\xEF\xBB\xBFknowledge:\n"},
      {"a document marker", "knowledge:\n", "---\nknowledge:\n"},
      {"an end marker", "- 3d0s\n", "- 3d0s\n...\n"},
      {"bytes after the document", "- 3d0s\n", "- 3d0s\n---\nnot: [yaml\n"},
      {"an empty line at the end", "- 3d0s\n", "- 3d0s\n\n"},
      {"no line feed at the end", "- 3d0s\n", "- 3d0s"},
      {"a carriage return", "      q: What is 2+2?\n",
       "      q: What is 2+2?\r\n"},
      {"flow style", "      clues:\n      - even\n      - 'key: value'\n",
       "      clues: [even, 'key: value']\n"},
      {"other indentation", "  questions:\n    q1:\n",
       "  questions:\n     q1:\n"},
      {"another quoting", "      a: \"4\"\n", "      a: '4'\n"},
      {"a quoted plain text", "      author: ana\n", "      author: \"ana\"\n"},
      {"another number form", "      ts: 5\n", "      ts: 0x5\n"},
      {"another flag form", "        pass: true\n", "        pass: yes\n"},
      {"another step form", "- 1d0s\n", "- 1d\n"},
      {"a tag", "      q: What is 2+2?\n", "      q: !!str What is 2+2?\n"},
      {"an anchor", "    q1:\n", "    q1: &one\n"},
      {"fields out of order", "      q: q1\n      a: \"4\"\n",
       "      a: \"4\"\n      q: q1\n"},
      {"a key given twice", "  ben:\n", "  ana:\n"},
      {"a key given twice, quoted once", "    a2:\n", "    'a1':\n"},
      {"a history key given twice", "      q2:\n      - a: a2",
       "      q1:\n      - a: a2"},
      // Repeated alike with empty lists, a second entry reads as the first:
      // only the repeat itself tells.
      {"a question given twice alike", "  answers:\n",
       "    q3:\n      q: three\n      clues: []\n      tags: []\n"
       "    q3:\n      q: three\n      clues: []\n      tags: []\n"
       "  answers:\n"},
      {"a user given twice alike", "cadence:\n",
       "  ben:\n    tags:\n      assignments: []\n    history: {}\n"
       "cadence:\n"},
      {"a history key given twice alike", "  ben:\n",
       "      q3: []\n      q3: []\n  ben:\n"},
      {"a field given twice", "      ts: 5\n", "      ts: 5\n      ts: 5\n"},
      {"an unknown key", "      ts: 5\n", "      ts: 5\n      note: x\n"},
      {"a value of the wrong kind", "      ts: 5\n", "      ts: five\n"},
      {"a step it refuses", "- 3d0s\n", "- \"10\"\n"},
      {"broken YAML", "      ts: 5\n", "      ts: [5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = doc;
    replace(text, c.from, c.to);
    Contents fast;
    EXPECT_FALSE(fastRead(text, fast));
    EXPECT_TRUE(emptyStore(fast));

    Contents slow;
    Result<> want = readStore(text, slow);
    TempDir dir;
    std::string path = dir.write("store", text);
    Result<std::unique_ptr<yamlDB>> opened = yamlDB::open(path);
    ASSERT_EQ(bool(opened), bool(want));
    if (!want) {
      // The reader's failure, after the path (hints may follow).
      std::string head = path + ": " + want.error().text;
      EXPECT_EQ(opened.error().text.substr(0, head.size()), head);
      continue;
    }
    const Contents& got = (*opened)->contents();
    EXPECT_EQ(got.Knowledge, slow.Knowledge);
    EXPECT_EQ(got.Users, slow.Users);
    EXPECT_EQ(got.Cadence, slow.Cadence);
    EXPECT_EQ((*opened)->Document(), render(slow));
  }
}

// The entry whose key line is first in text, up to the next key at its
// column or left of it, swapped with the entry that follows it.
std::string swapWithNext(std::string text, const std::string& first) {
  std::size_t at = text.find(first);
  if (at == std::string::npos) return text;
  const std::size_t indent = first.find_first_not_of(' ');
  auto end = [&](std::size_t from) {
    std::size_t p = text.find('\n', from) + 1;
    for (; p < text.size(); p = text.find('\n', p) + 1) {
      const std::size_t n = text.find_first_not_of(' ', p) - p;
      if (n < indent || (n == indent && text[p + n] != '-')) break;
    }
    return p;
  };
  const std::size_t mid = end(at), stop = end(mid);
  return text.substr(0, at) + text.substr(mid, stop - mid) +
         text.substr(at, mid - at) + text.substr(stop);
}

// Entries in another order than the writer's, in every mapping: the
// records are the same either way, so the reader takes them, and they are
// what the YAML reader builds; but the text is not the rendering of its
// records, so the document is rendered anew, in the writer's order.
TEST(FastReadTest, TakesEntriesInAnyOrderAndRendersTheDocument) {
  const Contents db = sample();
  const std::string doc = render(db);
  const char* firsts[] = {"    q1:\n", "    a1:\n", "  ana:\n",
                          "      q1:\n      - a: a1"};
  std::vector<std::string> texts;
  std::string all = doc;
  for (const char* f : firsts) {
    texts.push_back(swapWithNext(doc, f));
    all = swapWithNext(all, f);
  }
  texts.push_back(all);
  // A renamed key out of order: other records, read alike.
  std::string renamed = doc;
  replace(renamed, "    a1:\n", "    a3:\n");
  texts.push_back(renamed);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    ASSERT_NE(text, doc);
    Contents fast, slow;
    bool rendering = true;
    ASSERT_TRUE(fastRead(text, fast, &rendering));
    EXPECT_FALSE(rendering);
    ASSERT_TRUE(readStore(text, slow));
    EXPECT_EQ(fast, slow);
    if (text != renamed) {
      EXPECT_EQ(fast, db);
    }

    TempDir dir;
    Result<std::unique_ptr<yamlDB>> opened =
        yamlDB::open(dir.write("store", text));
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ((*opened)->Document(), render(slow));
  }
  // The writer's own order is the key order.
  Contents fast;
  bool rendering = false;
  ASSERT_TRUE(fastRead(doc, fast, &rendering));
  EXPECT_TRUE(rendering);
}

// A store of some megabytes, which is read in pieces on several threads:
// the answers cut at entries, the users beside them, each part compared on
// threads of its own. Texts of every style, keys that take the explicit
// form, repeated texts that are copies.
Contents large() {
  Contents db = sample();
  const std::string kinds[] = {"plain",
                               "tab\there",
                               "two\nlines",
                               "'quoted'",
                               std::string(130, 'w') + " end",
                               "  lead"};
  for (int i = 0; i < 9000; ++i) {
    const std::string id = (i % 97 == 0 ? "? " : "") +
                           std::to_string(i * 7919 % 100003) + "-a" +
                           std::to_string(i);
    const TextRef key = db.keep(id);
    db.Knowledge.Answers.emplace(
        key, AnswerRecord{db.keep("q" + std::to_string(i % 50)),
                          db.keep(kinds[i % 6]), i, db.keep("ana")});
    db.Users[i % 3 ? "ana" : "ben"]
        .History["q" + std::to_string(i % 700)]
        .push_back({key, i, i % 2 == 0});
  }
  return db;
}

TEST(FastReadTest, ReadsALargeStoreInPieces) {
  const Contents db = large();
  const std::string doc = render(db);
  ASSERT_GT(doc.size(), std::size_t{1} << 20);
  Contents fast;
  bool rendering = false;
  TextLayout layout;
  ASSERT_TRUE(readWrittenForm(std::make_shared<const std::string>(doc), fast,
                              &rendering, &layout));
  EXPECT_TRUE(rendering);
  EXPECT_EQ(fast, db);
  EXPECT_EQ(layout.answers.size(), db.Knowledge.Answers.size());
  // The map keeps the text's order.
  std::size_t i = 0;
  for (const auto& e : fast.Knowledge.Answers) {
    ASSERT_LT(i, layout.answers.size());
    const std::size_t at = layout.answers[i++] + 4;
    if (e.first.view().starts_with("?")) continue;  // written quoted
    EXPECT_EQ(doc.compare(at, e.first.size(), e.first.view()), 0)
        << e.first.view();
    if (i > 3000) break;
  }

  // Changes in the middle and at the end of the answers, and in the users:
  // each is seen, whichever piece it falls in.
  const std::size_t mid = doc.find("\n    ", doc.size() / 3) + 1;
  const std::size_t users = doc.find("\nusers:") + 1;
  std::string lastKey = doc.substr(layout.answers.back() + 4);
  lastKey = lastKey.substr(0, lastKey.find(':'));
  std::string firstKey = doc.substr(layout.answers.front() + 4);
  firstKey = firstKey.substr(0, firstKey.find(':'));
  struct Case {
    const char* name;
    std::string text;
    bool taken;
  };
  std::vector<Case> cases;
  cases.push_back({"a space more mid-way", doc, false});
  cases.back().text.insert(doc.find("      a: ", mid) + 9, " ");
  cases.push_back({"a key given twice, far apart", doc, false});
  cases.back().text.replace(layout.answers.back() + 4, lastKey.size(),
                            firstKey);
  cases.push_back({"a comment in the answers", doc, false});
  cases.back().text.insert(mid, "    # note\n");
  cases.push_back({"a user's byte changed", doc, false});
  cases.back().text[doc.find("pass: ", users) + 6] = 'x';
  cases.push_back({"a line of users: among the answers", doc, false});
  cases.back().text.insert(mid, "users:\n");
  cases.push_back({"no users", doc.substr(0, users), false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Contents got, slow;
    EXPECT_EQ(fastRead(c.text, got), c.taken);
    if (!c.taken) {
      EXPECT_TRUE(emptyStore(got));
    }
  }
}

TEST(FastReadTest, TakesNothingIntoAStoreThatHoldsRecords) {
  const std::string doc = render(sample());
  Contents db;
  db.Cadence = {duration{kDay}};
  EXPECT_FALSE(fastRead(doc, db));
  EXPECT_EQ(db.Cadence, std::vector<duration>{duration{kDay}});
  EXPECT_TRUE(db.Knowledge.Questions.empty());
}

TEST(FastReadTest, OpeningKeepsTheWrittenTextAsTheDocument) {
  const std::string doc = render(sample());
  TempDir dir;
  Result<std::unique_ptr<yamlDB>> db = yamlDB::open(dir.write("store", doc));
  ASSERT_TRUE(db) << db.error().text;
  EXPECT_EQ((*db)->contents().Knowledge, sample().Knowledge);
  const std::string& kept = (*db)->Document();
  EXPECT_EQ(kept, doc);
  EXPECT_EQ((*db)->LastAnswer("ana", "q2").first, "a2");
  const auto from = reinterpret_cast<std::uintptr_t>(kept.data());
  const auto to = from + kept.size();
  auto inKept = [&](TextRef t) {
    const auto at = reinterpret_cast<std::uintptr_t>(t.data());
    return at >= from && at < to;
  };
  EXPECT_TRUE(inKept((*db)->contents().Knowledge.Answers.find("a1")->first));

  // After a new answer the records still view the text, and the document
  // comes in pieces: slices of the text, and the new entries written anew.
  ASSERT_TRUE((*db)->PushAnswer("ben", "q1", "four", true));
  const std::vector<std::string_view> pieces = (*db)->DocumentPieces();
  std::string whole;
  bool sliced = false;
  for (std::string_view p : pieces) {
    whole += p;
    sliced = sliced || (!p.empty() && inKept(TextRef::viewOf(p)));
  }
  EXPECT_TRUE(sliced);
  EXPECT_EQ(whole, render((*db)->contents()));
  EXPECT_NE(whole.find("a: four\n"), std::string::npos);
  EXPECT_TRUE(inKept((*db)->contents().Knowledge.Answers.find("a1")->first));
  const std::string& changed = (*db)->Document();
  EXPECT_EQ(changed, whole);
  EXPECT_EQ((*db)->LastAnswer("ana", "q2").first, "a2");
}

}  // namespace
