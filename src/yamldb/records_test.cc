// Unit tests of the records: texts owned anew, copies for the interface, every
// field through both readers, and the schema's properties as the tables.

#include "yamldb/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testutil.h"
#include "yamldb/fastread.h"
#include "yamldb/parse.h"
#include "yamldb/read.h"
#include "yamldb/write.h"

namespace {

// Contents whose texts all lie in one store of their own.
Contents stored() {
  Contents c;
  const TextRef a1 = c.keep("a1"), a2 = c.keep("a2");
  c.Knowledge.Answers.emplace(
      a1, AnswerRecord{c.keep("q1"), c.keep("yes"), 5, c.keep("ann")});
  c.Knowledge.Answers.emplace(
      a2, AnswerRecord{c.keep("q1"), c.keep(""), 6, c.keep("ann")});
  c.Users["ann"].History["q1"] = {{c.keep("a1"), 5, true},
                                  {c.keep("a2"), 6, false},
                                  {c.keep("gone"), 7, true}};
  return c;
}

TEST(RecordsTest, OwnTextsLetsGoOfTheOldStoreAndKeepsEveryText) {
  Contents c = stored();
  Contents before = c;  // shares the old store
  std::weak_ptr<TextStore> old = c.texts;
  c.ownTexts();
  EXPECT_NE(c.texts, before.texts);
  EXPECT_EQ(c, before);
  EXPECT_FALSE(old.expired());  // before still needs it
  const Contents copy = c;
  c = Contents{};
  EXPECT_FALSE(old.expired());
  before = Contents{};
  EXPECT_TRUE(old.expired());
  // The copy reads on, its texts in the new store alone.
  const auto& list = copy.Users.at("ann").History.at("q1");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].A, "gone");
  auto a2 = copy.Knowledge.Answers.find("a2");
  ASSERT_NE(a2, copy.Knowledge.Answers.end());
  EXPECT_EQ(a2->second, (AnswerRecord{"q1", "", 6, "ann"}));
  // A question or author given again is copied once.
  const AnswerRecord& a1 = copy.Knowledge.Answers.find("a1")->second;
  EXPECT_EQ(a1.Q.data(), a2->second.Q.data());
  EXPECT_EQ(a1.Author.data(), a2->second.Author.data());
}

TEST(RecordsTest, InterfaceCopiesHoldTheSameTexts) {
  const Contents c = stored();
  const AnswerRecord& a = c.Knowledge.Answers.find("a1")->second;
  EXPECT_EQ(toAnswer(a), (::Answer{"q1", "yes", 5, "ann"}));
  EXPECT_EQ(toHistory(c.Users.at("ann").History.at("q1")[0]),
            (::History{"a1", 5, true}));
}

// Sets every field of every record through the layout tables, each to a
// value of its own: a field added to a table is set here too.
struct Filler {
  Contents& c;  // where the lean records' texts are kept
  int n = 0;

  std::string next() { return "value " + std::to_string(++n); }
  void fill(std::string& s) { s = next(); }
  void fill(TextRef& t) { t = c.keep(next()); }
  void fill(std::int64_t& v) { v = 1680700000000000000 + ++n; }
  void fill(bool& b) { b = true; }
  void fill(duration& d) { d = duration{++n * kHour}; }
  template <class T>
  void fill(std::vector<T>& list) {
    list.resize(2);
    for (T& e : list) fill(e);
  }
  template <class V>
  void fill(IdMap<V>& m) {
    fill(m[next()]);
  }
  void fill(FlatMap<AnswerRecord>& m) {
    AnswerRecord a;
    fill(a);
    m.emplace(c.keep(next()), a);
  }
  template <DocumentRecord R>
  void fill(R& r) {
    std::apply([&](const auto&... f) { (fill(r.*f.member), ...); },
               LayoutOf<R>::fields);
  }
};

TEST(RecordsTest, EveryFieldSetReadsBackThroughBothReaders) {
  Contents c;
  Filler{c}.fill(c);
  ASSERT_EQ(c.Knowledge.Answers.size(), 1u);
  ASSERT_EQ(c.Users.begin()->second.History.begin()->second.size(), 2u);
  const std::string doc = render(c);

  Contents slow;
  Result<> read = readStore(doc, slow);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(slow, c) << doc;

  Contents fast;
  bool rendering = false;
  ASSERT_TRUE(readWrittenForm(std::make_shared<const std::string>(doc), fast,
                              &rendering))
      << doc;
  EXPECT_EQ(fast, c) << doc;
  EXPECT_TRUE(rendering);
}

// The schema, a JSON document, read as the YAML it also is.
class SchemaDoc {
 public:
  explicit SchemaDoc(const Tree& t) : t_(t) {}

  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  // The value of key in mapping m; kNone when none.
  std::uint32_t at(std::uint32_t m, std::string_view key) const {
    if (m == kNone || t_.nodes[m].kind != NodeKind::Mapping) return kNone;
    const Node& n = t_.nodes[m];
    std::uint32_t c = m + 1;
    for (std::uint32_t k = 0; k < n.b; k += 2) {
      const std::uint32_t v = after(c);
      if (t_.text(t_.nodes[c]) == key) return v;
      c = after(v);
    }
    return kNone;
  }

  // The node n refers to with "$ref": "#/$defs/NAME", or n itself.
  std::uint32_t resolve(std::uint32_t n) const {
    const std::uint32_t ref = at(n, "$ref");
    if (ref == kNone) return n;
    std::string_view to = t_.text(t_.nodes[ref]);
    constexpr std::string_view defs = "#/$defs/";
    if (!to.starts_with(defs)) return kNone;
    return at(at(0, "$defs"), to.substr(defs.size()));
  }

  // The keys of mapping m, in order.
  std::vector<std::string> keys(std::uint32_t m) const {
    std::vector<std::string> out;
    if (m == kNone || t_.nodes[m].kind != NodeKind::Mapping) return out;
    const Node& n = t_.nodes[m];
    std::uint32_t c = m + 1;
    for (std::uint32_t k = 0; k < n.b; k += 2) {
      out.emplace_back(t_.text(t_.nodes[c]));
      c = after(after(c));
    }
    return out;
  }

  // The JSON types n allows, by "type" or by the alternatives of "anyOf".
  std::set<std::string> types(std::uint32_t n) const {
    std::set<std::string> out;
    addTypes(at(n, "type"), out);
    if (std::uint32_t any = at(n, "anyOf"); any != kNone)
      for (std::uint32_t c = any + 1; c < t_.nodes[any].a; c = after(c))
        addTypes(at(c, "type"), out);
    return out;
  }

  std::string_view text(std::uint32_t n) const {
    return n == kNone ? std::string_view() : t_.text(t_.nodes[n]);
  }

 private:
  std::uint32_t after(std::uint32_t i) const {
    const Node& n = t_.nodes[i];
    return n.kind == NodeKind::Scalar ? i + 1 : n.a;
  }
  void addTypes(std::uint32_t t, std::set<std::string>& out) const {
    if (t == kNone) return;
    if (t_.nodes[t].kind == NodeKind::Scalar) {
      out.emplace(t_.text(t_.nodes[t]));
      return;
    }
    for (std::uint32_t c = t + 1; c < t_.nodes[t].a; c = after(c))
      out.emplace(t_.text(t_.nodes[c]));
  }

  const Tree& t_;
};

// What an item of a list of kind k, or an entry of a mapping, holds.
ValueKind inner(ValueKind k) {
  switch (k) {
    case ValueKind::Texts:
      return ValueKind::Text;
    case ValueKind::Steps:
      return ValueKind::Step;
    case ValueKind::Attempts:
      return ValueKind::Attempt;
    case ValueKind::Questions:
      return ValueKind::Question;
    case ValueKind::Answers:
      return ValueKind::Answer;
    case ValueKind::Users:
      return ValueKind::User;
    case ValueKind::Histories:
      return ValueKind::Attempts;
    default:
      return k;
  }
}

// Checks that the schema at node n describes a value of kind k: each record
// with exactly its table's keys, in the table's order, each of the kind
// the table gives it. Records met go into seen.
void expectSchemaOf(const SchemaDoc& s, ValueKind k, std::uint32_t n,
                    const std::string& where, std::set<ValueKind>& seen) {
  SCOPED_TRACE(where);
  ASSERT_NE(n, SchemaDoc::kNone) << "no schema";
  const std::set<std::string> types = s.types(n);
  auto allows = [&](const char* t) { return types.contains(t); };
  switch (k) {
    case ValueKind::Text:
    case ValueKind::Step:
      EXPECT_TRUE(allows("string"));
      return;
    case ValueKind::Number:
      EXPECT_TRUE(allows("integer"));
      return;
    case ValueKind::Flag:
      EXPECT_TRUE(allows("boolean"));
      return;
    case ValueKind::Texts:
    case ValueKind::Steps:
    case ValueKind::Attempts:
      EXPECT_TRUE(allows("array"));
      expectSchemaOf(s, inner(k), s.resolve(s.at(n, "items")), where + "[]",
                     seen);
      return;
    case ValueKind::Questions:
    case ValueKind::Answers:
    case ValueKind::Users:
    case ValueKind::Histories:
      EXPECT_TRUE(allows("object"));
      expectSchemaOf(s, inner(k), s.resolve(s.at(n, "additionalProperties")),
                     where + "/ID", seen);
      return;
    default:
      break;
  }
  seen.insert(k);
  EXPECT_TRUE(allows("object"));
  const std::uint32_t extra = s.at(n, "additionalProperties");
  ASSERT_NE(extra, SchemaDoc::kNone);
  EXPECT_EQ(s.text(extra), "false") << "a key no record has is flagged";
  const std::uint32_t props = s.at(n, "properties");
  std::vector<std::string> keys;
  for (const FieldInfo& f : fieldsOf(k)) keys.emplace_back(f.key);
  ASSERT_EQ(s.keys(props), keys);
  for (const FieldInfo& f : fieldsOf(k))
    expectSchemaOf(s, f.kind, s.resolve(s.at(props, f.key)),
                   where + "/" + std::string(f.key), seen);
}

TEST(RecordsTest, SchemaPropertiesAreTheTables) {
  const std::optional<std::string> text =
      slurp(testDataDir() + "/../../schema/store.schema.json");
  ASSERT_TRUE(text);
  Result<Tree> tree = parseDocument(*text);
  ASSERT_TRUE(tree) << tree.error().text;
  std::set<ValueKind> seen;
  expectSchemaOf(SchemaDoc(*tree), ValueKind::Document, 0, "", seen);
  EXPECT_EQ(seen.size(), 7u) << "every record is described";
}

}  // namespace
