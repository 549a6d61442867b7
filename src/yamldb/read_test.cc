// Unit tests of the YAML reader: the layout into records, values of each
// kind, repeats, aliases and merges, the failures and the notes.

#include "yamldb/read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>

#include "duration/duration.h"
#include "printable.h"
#include "yamldb/write.h"
#include "yamldb/yamldb.h"

namespace {

// The records read from text on top of empty ones.
struct Opened {
  // Held through a pointer, so returning an Opened by value hands the records over without copying
  // them. It starts as empty Contents, which matters because readStore adds to what it is given.
  std::unique_ptr<Contents> db = std::make_unique<Contents>();
  // To be tested before db is looked at: after a failure the records may be half filled, and they
  // serve then for nothing but the message of a failed check.
  Result<> r;
};

// Passes no extras, so these readings collect neither lines, notes nor hints. A case's literal
// becomes a temporary string that is gone when the call returns, so the records compared
// afterwards must not point into the text.
Opened readText(const std::string& text) {
  Opened o;
  o.r = readStore(text, *o.db);
  return o;
}

// Joins without quoting: {"a", "b"} gives "[a,b]", and a null item read as an empty text shows as
// two commas in a row. An empty list and a list of one empty text both print as "[]".
std::string list(const std::vector<std::string>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); i++) s += (i ? "," : "") + v[i];
  return s + "]";
}

// The whole store on one line per record, identifiers in sorted order, so a
// case can state the expected records as text.
std::string describe(const Contents& db) {
  std::string s;
  // The copy into a std::map does the sorting, so the expected texts do not depend on the order in
  // which the store's own container yields its records.
  for (const auto& [id, q] :
       std::map(db.Knowledge.Questions.begin(), db.Knowledge.Questions.end()))
    s += "Q " + id + ": " + q.Q + " " + list(q.Clues) + " " + list(q.Tags) +
         "\n";
  // Empty fields leave their separating spaces behind: an answer read from null prints as "A a1:
  // 0 " with three spaces before the zero and one after it. Expected texts must carry these
  // spaces.
  for (const auto& [id, a] :
       std::map(db.Knowledge.Answers.begin(), db.Knowledge.Answers.end()))
    s += "A " + id.str() + ": " + a.Q.str() + " " + a.A.str() + " " +
         std::to_string(a.TS) + " " + a.Author.str() + "\n";
  // A user's history lines follow directly after that user's own line, so the H lines of one user
  // stand before the U line of the next.
  for (const auto& [id, u] : std::map(db.Users.begin(), db.Users.end())) {
    s += "U " + id + ": " + list(u.Tags.Assignments) + "\n";
    for (const auto& [q, hs] : std::map(u.History.begin(), u.History.end())) {
      s += "H " + id + " " + q + ":";
      // Entries stay in list order and are not sorted, since their order is part of what the
      // reading must keep. An entry prints as "a1@5+" when passed and "a1@5-" when not; a null
      // entry is "@0-".
      for (const HistoryEntry& h : hs)
        s +=
            " " + h.A.str() + "@" + std::to_string(h.TS) + (h.Pass ? "+" : "-");
      s += "\n";
    }
  }
  // Without steps the line is left out altogether, so an empty store prints as the empty text.
  // Steps print in nanoseconds, which makes a null step "C 0".
  if (!db.Cadence.empty()) {
    s += "C";
    for (duration d : db.Cadence) s += " " + std::to_string(d.ns);
    s += "\n";
  }
  return s;
}

struct Case {
  const char* name;
  const char* doc;
  const char* want;  // describe() of the store, or the failure's text
};

// The ASSERT returns from this helper alone, so the caller's loop still goes on to its next case.
// The trace adds the case's name to whatever fails here.
void expectRead(const Case& c) {
  SCOPED_TRACE(c.name);
  Opened o = readText(c.doc);
  ASSERT_TRUE(o.r) << o.r.error().text;
  EXPECT_EQ(describe(*o.db), c.want);
}

// Compares the whole message, so wording, line numbers and the order of collected errors are all
// pinned. If the reading succeeds against expectation, the records it made are printed instead.
void expectFailure(const Case& c) {
  SCOPED_TRACE(c.name);
  Opened o = readText(c.doc);
  ASSERT_FALSE(o.r) << describe(*o.db);
  EXPECT_EQ(o.r.error().text, c.want);
}

// Covers the plain mapping from document to records. Null and missing values give empty records
// rather than errors, key names must match in case, and a text field keeps the spelling of the
// document: 0x1F stays "0x1F" as an identifier and 1.50 keeps its last zero.
TEST(ReadTest, ReadsTheLayoutIntoRecords) {
  // Some cases hinge on a detail. The second document holds a syntax error that must go unnoticed,
  // as reading ends at the first. The key ~ becomes the empty identifier, which sorts before
  // "0x1F". A null after a value clears the field, so {q: a, q: ~} leaves q empty.
  const Case cases[] = {
      {"whole store",
       "knowledge:\n"
       "  questions:\n"
       "    q1:\n"
       "      q: Name a prime\n"
       "      clues: [odd, small]\n"
       "      tags:\n"
       "      - math\n"
       "  answers:\n"
       "    a1:\n"
       "      q: q1\n"
       "      a: '7'\n"
       "      ts: 1680700000000000000\n"
       "      author: ana\n"
       "users:\n"
       "  ana:\n"
       "    tags:\n"
       "      assignments: [math]\n"
       "    history:\n"
       "      q1:\n"
       "      - a: a1\n"
       "        ts: 1680700000000000000\n"
       "        pass: true\n"
       "cadence: [~]\n",
       "Q q1: Name a prime [odd,small] [math]\n"
       "A a1: q1 7 1680700000000000000 ana\n"
       "U ana: [math]\n"
       "H ana q1: a1@1680700000000000000+\n"
       "C 0\n"},
      {"empty file", "", ""},
      {"only comments after a byte-order mark",
       "\xEF\xBB\xBF# nothing\n\n   \n", ""},
      {"empty document", "---\n", ""},
      {"null document", "~\n", ""},
      {"null word document", "null", ""},
      {"second document not even parsed", "users: {ana: }\n---\n[: bad\n",
       "U ana: []\n"},
      {"unknown and capitalised keys ignored with their values",
       "comment: [1, 2]\nKnowledge: 5\nknowledge:\n  Questions: {x: y}\n  "
       "questions:\n"
       "    q1: {q: a, ts: [1], Q: b}\n",
       "Q q1: a [] []\n"},
      {"absent, null and empty collections",
       "knowledge:\n  questions: {}\n  answers: ~\nusers:\n  ana:\n  ben: "
       "{tags: ~, history: }\n",
       "U ana: []\nU ben: []\n"},
      {"keys with no value",
       "knowledge:\n  answers:\nusers:\n  ana:\n    history:\n", "U ana: []\n"},
      {"null records and entries",
       "knowledge:\n  questions: {q1: ~}\n  answers: {a1: }\n"
       "users:\n  ana:\n    history:\n      q1: [~]\n",
       "Q q1:  [] []\nA a1:   0 \nU ana: []\nH ana q1: @0-\n"},
      {"texts keep their own spelling",
       "knowledge:\n  questions:\n    0x1F: {q: 1.50, clues: [yes, n, "
       "2001-12-14, ~, 'null', <<]}\n"
       "    ~: {q: \"\"}\n",
       "Q :  [] []\n"
       "Q 0x1F: 1.50 [yes,n,2001-12-14,,null,<<] []\n"},
      {"null resets a field set before",
       "knowledge:\n  questions:\n    q1: {q: a, q: ~, tags: [x], tags: ~}\n",
       "Q q1:  [] []\n"},
  };
  for (const Case& c : cases) expectRead(c);
}

TEST(ReadTest, ReadsCadenceStepsAndLongExplicitKeys) {
  // Null, the empty text and 0s all give a step of zero, and a step may come in base64: MWg=
  // decodes to "1h", hence the single hour at the end.
  Opened steps = readText("cadence: [1d, ~, '', 0s, !!binary MWg=]\n");
  ASSERT_TRUE(steps.r) << steps.r.error().text;
  const std::int64_t hour = kHour;
  EXPECT_EQ(steps.db->Cadence,
            (std::vector<duration>{{24 * hour}, {0}, {0}, {0}, {hour}}));

  // YAML limits a key written as "key: value" to 1024 characters. At 1025 the identifier can be
  // given only in the explicit "? key" form, which has no such limit.
  std::string id(1025, 'k');
  Opened key =
      readText("knowledge:\n  questions:\n    ? " + id + "\n    : q: x\n");
  ASSERT_TRUE(key.r) << key.r.error().text;
  EXPECT_EQ(describe(*key.db), "Q " + id + ": x [] []\n");
}

TEST(ReadTest, ReadsTimesAndFlags) {
  struct TS {
    const char* in;
    std::int64_t want;
  };
  // Digits after a leading 0 are octal, so 017 is 1*8+7 = 15, but 08 has no octal reading and is
  // taken as decimal 8. Fractions are cut toward zero, so -1.9 gives -1 and not -2. The !!int tag
  // turns the quoted '12' into a number, while a quoted text without a tag is refused, as a later
  // test shows.
  const TS times[] = {{"0x1F", 31},
                      {"017", 15},
                      {"0o17", 15},
                      {"0b101", 5},
                      {"1_000", 1000},
                      {"+5", 5},
                      {"08", 8},
                      {"1e3", 1000},
                      {"1.9", 1},
                      {"-1.9", -1},
                      {"~", 0},
                      {"", 0},
                      {"-9223372036854775808", INT64_MIN},
                      {"0", 0},
                      {"1680700000000000000", 1680700000000000000},
                      {"9223372036854775807", INT64_MAX},
                      // The bounds of the range in floats: -2^63 and the
                      // largest double below 2^63.
                      {"-9223372036854775808.0", INT64_MIN},
                      {"9223372036854774784.0", 9223372036854774784},
                      {"!!float 7", 7},
                      {"!!int '12'", 12}};
  for (const TS& t : times) {
    SCOPED_TRACE(t.in);
    // The value goes into a flow mapping just before its closing brace, so the empty string makes
    // "{ts: }", a null, and not a syntax error.
    Opened o =
        readText(std::string("knowledge: {answers: {a1: {ts: ") + t.in + "}}}");
    ASSERT_TRUE(o.r) << o.r.error().text;
    EXPECT_EQ(o.db->Knowledge.Answers["a1"].TS, t.want);
  }
  struct Pass {
    const char* in;
    bool want;
  };
  // The flag takes the YAML 1.1 words in several cases (on, off, N, YES), and null means false.
  // Numbers and quoted words are refused, which the test of wrong kinds covers.
  const Pass passes[] = {{"on", true},   {"N", false}, {"YES", true},
                         {"off", false}, {"~", false}, {"!!bool true", true}};
  for (const Pass& p : passes) {
    SCOPED_TRACE(p.in);
    Opened o = readText(std::string("users: {u: {history: {q: [{pass: ") +
                        p.in + "}]}}}");
    ASSERT_TRUE(o.r) << o.r.error().text;
    // Using at(0) makes a missing history entry throw, which fails the test, where plain indexing
    // would read past the end of the list.
    EXPECT_EQ(o.db->Users["u"].History["q"].at(0).Pass, p.want);
  }
}

// The common rule is that keys take effect in document order, merges included: a merge key
// overwrites fields set before it and is overwritten by those after it. Within a list of merge
// sources it is the other way round, and the earlier source wins.
TEST(ReadTest, AppliesRepeatedKeysTagsAliasesAndMerges) {
  // A later identifier replaces the whole record, not single fields: in the first case q1 loses
  // its tags while q2 stays. In base64, aGVsbG8= is "hello" and cTE= is "q1". With the merge list,
  // q comes from x, clues from y since x has none, and tags from the inline mapping.
  const Case cases[] = {
      {"two knowledge keys are merged, later identifiers winning",
       "knowledge:\n  questions: {q1: {q: a, tags: [x]}, q2: {q: b}}\n"
       "knowledge:\n  questions: {q1: {q: c}}\n  answers: {a1: {q: q1}}\n",
       "Q q1: c [] []\nQ q2: b [] []\nA a1: q1  0 \n"},
      {"a repeated list replaces the earlier one",
       "knowledge: {questions: {q1: {clues: [a, b], clues: [c]}}}",
       "Q q1:  [c] []\n"},
      {"explicit tags",
       "knowledge:\n  questions:\n    q1:\n      q: !!binary aGVsbG8=\n"
       "      clues: [!!str 12, !custom 3, !!int 0x10, !!null '', !!timestamp "
       "2001-01-02]\n",
       "Q q1: hello [12,3,0x10,,2001-01-02] []\n"},
      {"a binary key and a literal base64 block",
       "knowledge:\n  questions:\n    !!binary cTE=:\n      q: !!binary |\n    "
       "    aGVs\n        bG8=\n",
       "Q q1: hello [] []\n"},
      {"aliases are fresh copies, also as keys",
       "knowledge:\n  questions:\n    &id q1: &rec {q: a, tags: &t [x]}\n    "
       "q2: *rec\n"
       "users:\n  ana:\n    tags: {assignments: *t}\n    history: {*id : [{a: "
       "*id}]}\n",
       "Q q1: a [] [x]\nQ q2: a [] [x]\nU ana: [x]\nH ana q1: q1@0-\n"},
      {"a later anchor of the same name replaces the earlier one",
       "knowledge: {questions: {q1: {q: &x a}, q2: {q: &x b}, q3: {q: *x}}}",
       "Q q1: a [] []\nQ q2: b [] []\nQ q3: b [] []\n"},
      {"merged keys overwrite those before the merge key",
       "base: &b {q: merged, tags: [m]}\n"
       "knowledge: {questions: {q1: {q: own, <<: *b}, q2: {<<: *b, q: own}}}",
       "Q q1: merged [] [m]\nQ q2: own [] [m]\n"},
      {"earlier sources of a merge list win",
       "x: &x {q: x}\ny: &y {q: y, clues: [y]}\n"
       "knowledge: {questions: {q1: {<<: [*x, *y, {tags: [z]}]}}}",
       "Q q1: x [y] [z]\n"},
      {"merges into identifier mappings and through nested merges",
       "a: &a {q1: {q: one}}\nb: &b {<<: *a, q2: {q: two}}\n"
       "knowledge: {questions: {<<: *b, q3: ~}}",
       "Q q1: one [] []\nQ q2: two [] []\nQ q3:  [] []\n"},
      {"a tagged merge key merges, a quoted one is an ordinary key",
       "a: &a {q: m}\nknowledge: {questions: {q1: {!!merge <<: *a}, q2: "
       "{\"<<\": *a}}}",
       "Q q1: m [] []\nQ q2:  [] []\n"},
      {"a merge under an ignored key is not read", "junk: {<<: 5}\n", ""},
  };
  for (const Case& c : cases) expectRead(c);
}

// Values of the wrong kind do not stop the reading. They are collected under one heading in
// document order, so a single run reports them all; the tests of fatal errors below show what does
// stop it.
TEST(ReadTest, ReportsValuesOfTheWrongKindTogether) {
  // A shown value longer than 10 bytes is cut to 7: abcdefghijkl (12 bytes) becomes "abcdefg...",
  // abcdefghij (10 bytes) stays whole. 9223372036854775808 is 2^63, one above the largest int64,
  // and is still typed !!int in the message. Through an alias, the line is that of the anchored
  // value and not of the place using it.
  const Case cases[] = {
      {"top-level list", "- a\n- b\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into yamlDB"},
      {"top-level scalar", "hello\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `hello` into "
       "yamlDB"},
      {"a list as a user's tags", "users:\n  ana:\n    tags: [x]\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!seq into tags"},
      {"times and flags of the wrong kind",
       "knowledge:\n  answers:\n    a1:\n      ts: \"5\"\n    a2:\n      ts: "
       "9223372036854775808\n"
       "    a3: {ts: -1e30}\n    a4: {ts: .nan}\n    a5: {ts: 2001-01-01}\n    "
       "a6: {ts: yes}\n"
       "    a7: {ts: 9.3e18}\n    a8: {ts: !foo 1}\n"
       "users: {u: {history: {q: [{pass: 1}, {pass: \"true\"}, {pass: !!binary "
       "eQ==}]}}}\n",
       "yaml: unmarshal errors:\n"
       "  line 4: cannot unmarshal !!str `5` into int64\n"
       "  line 6: cannot unmarshal !!int `9223372...` into int64\n"
       "  line 7: cannot unmarshal !!float `-1e30` into int64\n"
       "  line 8: cannot unmarshal !!float `.nan` into int64\n"
       "  line 9: cannot unmarshal !!timestamp `2001-01-01` into int64\n"
       "  line 10: cannot unmarshal !!bool `yes` into int64\n"
       "  line 11: cannot unmarshal !!float `9.3e18` into int64\n"
       "  line 12: cannot unmarshal !foo `1` into int64\n"
       "  line 13: cannot unmarshal !!int `1` into bool\n"
       "  line 13: cannot unmarshal !!str `true` into bool\n"
       "  line 13: cannot unmarshal !!binary `eQ==` into bool"},
      {"a float of exactly 2^63",
       "knowledge: {answers: {a: {ts: 9223372036854775808.0}}}",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!float `9223372...` into int64"},
      {"values are cut after 7 bytes when longer than 10",
       "knowledge: {answers: {a: {ts: abcdefghijkl}, b: {ts: abcdefghij}}}",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `abcdefg...` into int64\n"
       "  line 1: cannot unmarshal !!str `abcdefghij` into int64"},
      {"lines in document order, reading going on after each",
       "knowledge:\n  questions:\n    q1: {q: [x]}\n    q2: {q: fine}\n  "
       "answers:\n    a1:\n"
       "      ts: x\nusers:\n  ana: [1]\n",
       "yaml: unmarshal errors:\n"
       "  line 3: cannot unmarshal !!seq into string\n"
       "  line 7: cannot unmarshal !!str `x` into int64\n"
       "  line 9: cannot unmarshal !!seq into user"},
      {"collections and records given scalars or the wrong collection",
       "knowledge: {questions: [q], answers: 5}\nusers: {u: {history: {q: {a: "
       "b}}}}\ncadence: 1d\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into map[IDQ]Question\n"
       "  line 1: cannot unmarshal !!int `5` into map[IDA]Answer\n"
       "  line 2: cannot unmarshal !!map into []History\n"
       "  line 3: cannot unmarshal !!str `1d` into []duration"},
      {"keys of the wrong kind",
       "knowledge: {questions: {[a]: {q: x}}}\nusers: {{a: b}: ~}\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into string\n"
       "  line 2: cannot unmarshal !!map into string"},
      {"cadence entries of the wrong kind",
       "cadence:\n- {a: 1}\n- \"null\"\n- '~'\n- [1d]\n",
       "yaml: unmarshal errors:\n"
       "  line 2: cannot unmarshal !!map into string\n"
       "  line 3: cannot unmarshal !!str `null` into string\n"
       "  line 4: cannot unmarshal !!str `~` into string\n"
       "  line 5: cannot unmarshal !!seq into string"},
      {"a value through an alias is reported at the anchored line",
       "x: &x [1]\nknowledge:\n  questions: {q1: {q: *x}}\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
      {"list items of the wrong kind are left out, the others kept",
       "knowledge: {questions: {q1: {clues: [a, [b], c]}}}\ncadence: [[]]\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into string\n"
       "  line 2: cannot unmarshal !!seq into string"},
  };
  for (const Case& c : cases) expectFailure(c);
}

// Here the reading ends at once, and wrong kinds collected before are dropped: several cases put
// "ts: x" first and expect no mention of it.
TEST(ReadTest, StopsAtTheFirstFatalError) {
  // A refused cadence step gives just its own text, so the step 5, which has no unit, yields "5"
  // without the "yaml: " prefix. 'aGk' fails for its missing padding. A merge takes a mapping or a
  // list of mappings written in place; an alias that leads to a list is refused, and so is a list
  // within the list.
  const Case cases[] = {
      {"a cadence step reading refuses: its text alone, earlier wrong kinds "
       "dropped",
       "knowledge: {answers: {a: {ts: x}}}\ncadence: [1d, 5, 7x]\n", "5"},
      {"tag that does not fit",
       "knowledge: {answers: {a: {ts: x}, b: {q: !!int abc}}}",
       "yaml: cannot decode !!str `abc` as a !!int"},
      {"bool tag on a number", "users: {u: {history: {q: [{pass: !!bool 1}]}}}",
       "yaml: cannot decode !!int `1` as a !!bool"},
      {"float tag on a word", "knowledge: {answers: {a: {ts: !!float one}}}",
       "yaml: cannot decode !!str `one` as a !!float"},
      {"null tag on a word", "knowledge: {questions: {q: {q: !!null x}}}",
       "yaml: cannot decode !!str `x` as a !!null"},
      {"timestamp tag on a bad date",
       "knowledge: {questions: {q: {q: !!timestamp 2023-02-30}}}",
       "yaml: cannot decode !!str `2023-02-30` as a !!timestamp"},
      {"invalid base64", "knowledge: {questions: {q: {q: !!binary 'aGk'}}}",
       "yaml: !!binary value contains invalid base64 data"},
      {"padding in the middle",
       "knowledge: {questions: {q: {q: !!binary 'aG==aGk='}}}",
       "yaml: !!binary value contains invalid base64 data"},
      {"merge of a scalar", "knowledge: {questions: {<<: 5}}",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"merge of a list holding a scalar", "a: &a {}\nknowledge: {<<: [*a, x]}",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"merge of an alias of a list", "a: &a [{}]\nknowledge: {<<: *a}",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"merge of a list of lists", "knowledge: {<<: [[{}]]}",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"an alias inside its own anchored value",
       "knowledge:\n  questions: {q1: {clues: &c [*c]}}",
       "yaml: anchor 'c' value contains itself"},
      {"a merge of its own mapping", "users: &u {<<: *u}",
       "yaml: anchor 'u' value contains itself"},
  };
  for (const Case& c : cases) expectFailure(c);
}

TEST(ReadTest, StopsExcessiveAliasing) {
  // Each level merges the one before ten times: 10^6 nodes from a few lines.
  std::string doc = "l0: &l0 {a: 1, b: 2}\n";
  // With i = 1 this writes "l1: &l1 {<<: [*l0, ...]}" with ten aliases, one before the inner loop
  // and nine in it. Six levels make 10^6 visits of l0.
  for (int i = 1; i <= 6; i++) {
    std::string p = "*l" + std::to_string(i - 1);
    doc += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " {<<: [" + p;
    for (int k = 0; k < 9; k++) doc += ", " + p;
    doc += "]}\n";
  }
  // The levels stand under keys no record has, where merges are not read. Merging the last one
  // into users is what sets the expansion going.
  doc += "users: {<<: *l6}\n";
  Opened o = readText(doc);
  ASSERT_FALSE(o.r);
  EXPECT_EQ(o.r.error().text, "yaml: document contains excessive aliasing");
}

// questions holding one question with `own` clues read directly, then the
// question x (of `shared` clues) again under `uses` aliases.
std::string aliasedQuestions(int own, int shared, int uses) {
  // The first clue is written here, so the loops start at 1 and the list has `own` clues; a count
  // below 1 would still give one. The clues read directly are what lowers the share of nodes that
  // come through aliases.
  std::string doc = "knowledge:\n  questions:\n    own: {clues: [c";
  for (int i = 1; i < own; i++) doc += ",c";
  doc += "]}\n    x: &x {clues: [c";
  for (int i = 1; i < shared; i++) doc += ",c";
  doc += "]}\n";
  // The names x0, x1 and so on are distinct from x and from each other, so each alias makes a
  // further record instead of replacing one.
  for (int i = 0; i < uses; i++) doc += "    x" + std::to_string(i) + ": *x\n";
  return doc;
}

// The question q1 as the last of `depth` mappings each merging the one
// before (kept under a key no record has, where they are not read): two
// nodes read per level, all of them inside aliases.
std::string mergeChain(int depth) {
  // At two nodes per level, a depth of 450 gives 900 nodes and a depth of 500 gives 1000. About 11
  // more come from the document around the chain, which puts the two depths on either side of the
  // limit of 1000.
  std::string doc = "chain:\n- &m0 {q: deep}\n";
  for (int i = 1; i <= depth; i++)
    doc +=
        "- &m" + std::to_string(i) + " {<<: *m" + std::to_string(i - 1) + "}\n";
  return doc + "knowledge: {questions: {q1: *m" + std::to_string(depth) +
         "}}\n";
}

// `uses` questions whose text is the one text of `size` bytes, each through
// an alias: few nodes, but many bytes.
std::string aliasedText(int size, int uses) {
  // The anchored text stands under a key no record has, so it reaches a record solely through the
  // aliases, and each of those copies `size` bytes.
  std::string doc =
      "t: &t " + std::string(size, 'a') + "\nknowledge:\n  questions:\n";
  for (int i = 0; i < uses; i++)
    doc += "    q" + std::to_string(i) + ": {q: *t}\n";
  return doc;
}

TEST(ReadTest, BoundsAliasesByTheirShareOfAllThatIsRead) {
  // Hides the file's own Case: the documents are generated, so they are held as strings, and one
  // outcome flag is enough because the failing cases share a single message.
  struct Case {
    const char* name;
    std::string doc;
    bool ok;
  };
  // The cases come in pairs on either side of a bound. For example, 540 uses of 1000 clues are
  // 540000 nodes out of some 601000, a share of 0.90. The text of 10000000 bytes exceeds 16 times
  // its document but stays below 16 MiB (16777216), so it passes; 20000000 bytes exceed both.
  const Case cases[] = {
      // Up to 1000 nodes read, any share.
      {"911 nodes, 0.991 through aliases", mergeChain(450), true},
      {"1011 nodes, 0.992 through aliases", mergeChain(500), false},
      // Up to 400000 nodes read, a share up to 0.99.
      {"0.98 of 100000", aliasedQuestions(1, 1000, 100), true},
      {"0.995 of 300000", aliasedQuestions(1, 1000, 300), false},
      // At some 600000 nodes read the bound has come down to 0.94.
      {"0.90 of 600000", aliasedQuestions(60000, 1000, 540), true},
      {"0.98 of 600000", aliasedQuestions(10000, 1000, 580), false},
      // Texts read through aliases may copy up to 16 MiB and 16 times the
      // document's size.
      {"10 MB of text from 100 kB", aliasedText(100000, 100), true},
      {"20 MB of text from 100 kB", aliasedText(100000, 200), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = readText(c.doc);
    if (c.ok) {
      EXPECT_TRUE(o.r) << o.r.error().text;
    } else {
      // Unlike the EXPECT above, this ends the whole test when it fails, since there is no error
      // to take a text from.
      ASSERT_FALSE(o.r);
      EXPECT_EQ(o.r.error().text, "yaml: document contains excessive aliasing");
    }
  }
}

TEST(ReadTest, ReadsDeepNestingAndLongAliasChainsWithoutRecursing) {
  // 10000 levels of brackets and braces, the deepest they may nest (the
  // block mapping around them counts on its own): under an ignored key and
  // in a text field.
  auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  Opened ignored = readText("junk: " + nest(10000) + "\n");
  EXPECT_TRUE(ignored.r) << ignored.r.error().text;
  // The three braces around the value count as well: 3 + 9997 = 10000 levels. The list must be
  // reported as a wrong kind, which shows that the nesting itself was accepted.
  Opened wrong =
      readText("knowledge: {questions: {q: {q: " + nest(9997) + "}}}\n");
  ASSERT_FALSE(wrong.r);
  EXPECT_EQ(
      wrong.r.error().text,
      "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string");

  // Each anchor merges the one before: 5000 merges deep for the last alias.
  std::string doc = "m0: &m0 {q: deepest, clues: [c]}\n";
  // The anchors stand under ignored keys, so the chain is followed only when q1 merges m5000, and
  // then through all 5000 levels at once.
  for (int i = 1; i <= 5000; i++)
    doc += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: *m" +
           std::to_string(i - 1) + "}\n";
  // Enough is read outside aliases to keep their share below the bound.
  doc += "knowledge: {questions: {pad: {clues: [c";
  // This makes 201 clues read directly. The chain reads about 10000 nodes inside aliases, so their
  // share is near 10000 / 10200, or 0.98, under the 0.99 allowed at this size.
  for (int i = 0; i < 200; i++) doc += ", c";
  doc += "]}, q1: {<<: *m5000, tags: [t]}}}\n";
  Opened chain = readText(doc);
  ASSERT_TRUE(chain.r) << chain.r.error().text;
  // q and clues have come up from m0 at the bottom of the chain, while tags is the record's own
  // key after the merge; both must end up in the one record.
  const Question& q1 = chain.db->Knowledge.Questions["q1"];
  EXPECT_EQ(q1.Q, "deepest");
  EXPECT_EQ(q1.Clues, std::vector<std::string>{"c"});
  EXPECT_EQ(q1.Tags, std::vector<std::string>{"t"});
}

TEST(ReadTest, ReportsDocumentErrorsBeforeAnyValue) {
  const Case cases[] = {
      {"syntax error on line 5 wins over a wrong kind on line 1",
       "knowledge: {answers: {a: {ts: x}}}\nusers: {}\ncadence: []\nx: y\nz: "
       "a: b\n",
       "yaml: line 5: mapping values are not allowed in this context"},
      {"unknown anchor", "users: *nobody\n",
       "yaml: unknown anchor 'nobody' referenced"},
  };
  for (const Case& c : cases) expectFailure(c);
}

}  // namespace

// Reading a text it may consume gives its memory back as it goes, which
// only shows on documents of many megabytes: it must read them exactly as
// the plain reading does, also where the reading looks back (aliases, lists
// of merge sources) and with texts stored outside the input (escapes).
TEST(ReadStoreTest, ConsumingReadsLargeDocumentsAsThePlainReading) {
  // Writes n answers with the identifiers id-from to id-(from+n-1), indented to fit where they are
  // inserted. The backslash and t reach the document as an escape in a quoted text, so the decoded
  // text differs from its bytes in the input and has to be stored elsewhere.
  auto answers = [](int from, int n, int indent) {
    std::string pad(static_cast<std::size_t>(indent), ' '), s;
    for (int i = from; i < from + n; ++i) {
      std::string id = std::to_string(i);
      s += pad + "id-" + id + ":\n" + pad + "  q: q" + std::to_string(i % 97) +
           "\n" + pad + "  a: \"line\\tof " + id + "\"\n" + pad +
           "  ts: " + std::to_string(1000 + i) + "\n" + pad + "  author: 'u" +
           std::to_string(i % 7) + "'\n";
    }
    return s;
  };
  constexpr int kMany = 120000;  // about 10 MB of answers
  // Leaves the answers mapping open: what follows must be indented by four, until the users key at
  // the margin closes it.
  const std::string head = "knowledge:\n  answers:\n";
  const std::string users =
      "users:\n  u1:\n    history:\n      q1:\n      - a: id-1\n        ts: "
      "1001\n        pass: true\ncadence: [1h]\n";
  // In the merge list, substr(6) takes the indent off the first line of a source because "    - "
  // fills the same six columns. The sources share id-60000, and id-120000 is in the second source
  // and also given directly, so precedence is exercised too. In the alias case, the anchor of u3
  // lies some 10 MB before its use, in text the consuming reading may have given back.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain", head + answers(0, kMany, 4) + users},
      {"merge list", head + "    <<:\n    - " + answers(0, 1, 6).substr(6) +
                         answers(1, kMany / 2, 6) + "    - " +
                         answers(kMany / 2, 1, 6).substr(6) +
                         answers(kMany / 2 + 1, kMany / 2, 6) +
                         answers(kMany, 10, 4) + users},
      {"aliases", head + answers(0, 1000, 4) +
                      "    anchored:\n      q: q1\n      author: &who u3\n" +
                      answers(1000, kMany, 4) +
                      "    late:\n      q: q1\n      author: *who\n" + users},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Contents plain, consumed;
    ASSERT_TRUE(readStore(c.text, plain));
    // Guards the comparison below: two readings that both lost records could still agree with each
    // other.
    ASSERT_GE(plain.Knowledge.Answers.size(), kMany);
    // The consuming reading empties the string it is given, so it gets a copy of its own.
    std::string text = c.text;
    ASSERT_TRUE(readStoreConsuming(text, consumed));
    EXPECT_TRUE(text.empty());
    // The three parts are compared one by one, so a failure tells which part differs.
    EXPECT_EQ(consumed.Knowledge, plain.Knowledge);
    EXPECT_EQ(consumed.Users, plain.Users);
    EXPECT_EQ(consumed.Cadence, plain.Cadence);
  }
}

// A hand-edited deck with the usual slips, line by line.
const char kSlips[] = R"(knowledge:
  questions:
    q1:
      q: One?
      clue: [a]
      Tags: [x]
    q2:
      q: Two?
      q: Again?
    q1:
      q: One again?
  answers:
    a1: {q: q1, ts: 1.5, author: ana}
  comment: hello
users:
  ana:
    tags:
      assignments:
      - x
      - y
    history:
      q1:
      - {a: a1, ts: 1, pass: true}
      - {a: a2, ts: 2, pass: yes}
cadence:
- 1d
- 2d
Questions: {}
)";

TEST(ReadStoreTest, TellsWhereRecordsWereRead) {
  Contents c;
  StoreLines lines;
  ASSERT_TRUE(readStore(kSlips, c, {&lines, nullptr}));
  EXPECT_EQ(lines.questions, (IdMap<std::uint32_t>{{"q1", 10}, {"q2", 7}}));
  EXPECT_EQ(lines.answers, (IdMap<std::uint32_t>{{"a1", 13}}));
  // Checked before the lookup, because [] on the map would add an empty entry for a missing user.
  ASSERT_EQ(lines.users.size(), 1u);
  const UserLines& ana = lines.users["ana"];
  EXPECT_EQ(ana.key, 16u);
  EXPECT_EQ(ana.assignments, (std::vector<std::uint32_t>{19, 20}));
  ASSERT_EQ(ana.history.size(), 1u);
  EXPECT_EQ(ana.history.at("q1").key, 22u);
  EXPECT_EQ(ana.history.at("q1").entries, (std::vector<std::uint32_t>{23, 24}));
  EXPECT_EQ(lines.cadenceKey, 25u);
  EXPECT_EQ(lines.cadence, (std::vector<std::uint32_t>{26, 27}));
  // The contents are those of the plain reading.
  Contents plain;
  ASSERT_TRUE(readStore(kSlips, plain));
  // Asking for lines must not change what is read, so the contents are compared as a whole with a
  // reading that had no extras.
  EXPECT_EQ(c, plain);
}

TEST(ReadStoreTest, NotesWhatAWriteBackWouldLose) {
  Contents c;
  std::vector<ReadNote> notes;
  ASSERT_TRUE(readStore(kSlips, c, {nullptr, &notes}));
  std::vector<std::string> said;
  // This describe is the one for notes, not the one above for contents. Notes that lostByWriteBack
  // denies are marked "(kept)", so that function is checked along with the message.
  for (const ReadNote& n : notes)
    said.push_back(std::to_string(n.line) + ": " + describe(n) +
                   (lostByWriteBack(n) ? "" : " (kept)"));
  EXPECT_EQ(
      said,
      (std::vector<std::string>{
          "5: unknown key \"clue\" in a question, ignored with its value: did "
          "you mean \"clues\"?",
          "6: unknown key \"Tags\" in a question, ignored with its value: did "
          "you mean \"tags\"?",
          "9: key \"q\" given again in a question (first on line 8): only "
          "this later value counts; remove one of them",
          "10: identifier \"q1\" given again in questions (first on line 3): "
          "only this later entry counts; rename or remove one of them",
          "13: ts \"1.5\" is not a whole number of nanoseconds: it is read cut "
          "to one (kept)",
          "14: unknown key \"comment\" in knowledge, ignored with its value: "
          "knowledge has only questions and answers",
          "28: unknown key \"Questions\" in the top level, ignored with its "
          "value: the top level has only knowledge, users and cadence",
      }));
}

TEST(ReadStoreTest, NotesNothingForMergesAliasesAndOurOwnForm) {
  // The first text has keys set twice through merges, on both sides of the merge key, and the
  // identifier q3 both merged and given directly. None of this counts as a repeat. The second has
  // nothing but empty collections, which are just as unremarkable.
  const char* clean[] = {
      // Merged keys and identifiers override or are overridden, as meant.
      "knowledge:\n  questions:\n    base: &b {q: Base?, tags: [x]}\n"
      "    q1:\n      q: Mine?\n      <<: *b\n"
      "    q2: {<<: [*b, {clues: [c]}], q: Two?}\n"
      "    <<: {q3: {q: Three?}}\n    q3: {q: Own three?}\n"
      "users:\n  ana: {tags: &t {assignments: [x]}}\n  ben: {tags: *t}\n"
      "cadence: [&s 1d, *s]\n",
      "knowledge:\n  questions: {}\n  answers: {}\nusers: {}\ncadence: []\n",
  };
  for (const char* text : clean) {
    SCOPED_TRACE(text);
    Contents c;
    std::vector<ReadNote> notes;
    Result<> r = readStore(text, c, {nullptr, &notes});
    ASSERT_TRUE(r) << r.error().text;
    // ADD_FAILURE does not end the test, so all unexpected notes of a text are listed, and the
    // next text is still read.
    for (const ReadNote& n : notes)
      ADD_FAILURE() << n.line << ": " << describe(n);
  }
}

TEST(ReadStoreTest, HintsNameNoFieldWhereTheReadingGaveMemoryBack) {
  // About 8 MB of answers, then a list where a text belongs: the consuming
  // reading has given back what lies behind it and cannot say where it is.
  std::string text = "knowledge:\n  answers:\n";
  for (int i = 0; i < 100000; ++i)
    text += "    id-" + std::to_string(i) + ":\n      q: q1\n      a: line " +
            std::to_string(i) + "\n      ts: 5\n";
  text += "    late:\n      q: [x]\n";
  for (bool consume : {false, true}) {
    SCOPED_TRACE(consume ? "consuming" : "plain");
    Contents c;
    std::vector<ReadHint> hints;
    // A fresh copy for each round, since the consuming round empties the string it reads.
    std::string copy = text;
    Result<> r = consume
                     ? readStoreConsuming(copy, c, {nullptr, nullptr, &hints})
                     : readStore(copy, c, {nullptr, nullptr, &hints});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "yaml: unmarshal errors:\n  line 400004: cannot unmarshal !!seq "
              "into string");
    // Must hold before hints[0] is touched, as indexing an empty vector is undefined.
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].line, 400004u);
    // The error and the line are the same in both rounds; only the name of the field differs.
    // Naming q means looking back at the key in the text, which the consuming reading has given up
    // by then.
    EXPECT_EQ(hints[0].text, consume ? "this value must be a text, not a list"
                                     : "q must be a text, not a list");
  }
}

namespace {

// A store in the written form, as the writer renders it.
std::string writtenForm() {
  Contents c;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot stand
  // in a function that returns a string.
  EXPECT_TRUE(readStore(
      "knowledge:\n"
      "  questions: {q1: {q: Name a prime, tags: [math]}, q2: {q: Two?}}\n"
      "  answers:\n"
      "    a1: {q: q1, a: '7', ts: 1680700000000000000, author: ana}\n"
      "users:\n"
      "  ana:\n"
      "    tags: {assignments: [math]}\n"
      "    history:\n"
      "      q1: [{a: a1, ts: 1680700000000000000, pass: true}]\n"
      "cadence: [1d, 2d]\n",
      c));
  return render(c);
}

}  // namespace

TEST(ReadStoreTest, FindsTheCommentLinesATextBeginsWith) {
  const struct {
    const char* text;
    std::size_t size;
  } cases[] = {
      {"", 0},
      {"knowledge:\n", 0},
      {"# by hand\nknowledge:\n", 10},
      {"# one\n\n#two\t!\nusers: {}\n", 14},
      {"#\n#\n", 4},
      {"# no line feed", 0},
      {" # indented\nusers: {}\n", 0},
      {"# another break\r\nusers: {}\n", 0},
      {"# a lone \r break ends a comment\n", 0},
      {"# caf\xC3\xA9\nusers: {}\n", 0},
      {"# control \x01\nusers: {}\n", 0},
      {"\xEF\xBB\xBF# after a byte-order mark\n", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(leadingCommentSize(c.text), c.size) << printable(c.text);
}

// A deck opened with comment lines on top holds what the YAML reader reads
// from the whole text, and its document is the fresh rendering of that,
// whichever reader took it; failures keep their lines in the whole text.
TEST(ReadStoreTest, OpensADeckWithCommentsOnTopAsTheYAMLReaderReadsIt) {
  const std::string form = writtenForm();
  // Built in a lambda that is called at once, so the edit works on a copy while both texts can
  // stay const.
  const std::string flow = [&] {
    std::string s = form;
    // The question's clues, written as a hand would.
    const std::size_t at = s.find("clues:", s.find("q: Two?\n"));
    // Needs a clues line after q2's text even though q2 was given no clues. Without one the
    // replace below would throw for a position out of range.
    EXPECT_NE(at, std::string::npos);
    // Replaces from "clues:" up to the line feed, which stays, so the key keeps its indent and the
    // lines after it their numbers.
    s.replace(at, s.find('\n', at) - at, "clues: [added by hand]");
    return s;
  }();
  // The first three begin with comments leadingCommentSize can measure. For the é and the carriage
  // return it gives 0, leaving those texts to the YAML reader, and the last has no comment at all.
  // The outcome must not depend on which of these applies.
  const std::string texts[] = {
      "# edited by hand\n" + form,
      "# one\n\n# two\n" + form,
      "# edited by hand\n" + flow,
      "# caf\xC3\xA9\n" + form,
      "# \r\n" + form,
      form,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(printable(text.substr(0, 20)));
    // The yardstick is the plain reading of the whole text, comments included.
    Contents want;
    ASSERT_TRUE(readStore(text, want));
    struct stat st {};
    std::vector<ReadNote> notes;
    Result<std::unique_ptr<yamlDB>> db = yamlDB::open(
        "/cards",
        {.extras = {.notes = &notes}, .given = OpenOptions::Bytes{text, st}});
    ASSERT_TRUE(db) << db.error().text;
    // Comment lines on top must not give rise to notes, nor must the clues written by hand.
    for (const ReadNote& n : notes)
      ADD_FAILURE() << n.line << ": " << describe(n);
    EXPECT_EQ((*db)->contents(), want);
    EXPECT_EQ((*db)->Document(), render(want));
    // The pieces are views of parts of the document; joined in order they must give the same bytes
    // as Document().
    std::string pieces;
    for (std::string_view p : (*db)->DocumentPieces()) pieces += p;
    EXPECT_EQ(pieces, render(want));
  }
  struct stat st {};
  Result<std::unique_ptr<yamlDB>> bad = yamlDB::open(
      "/cards",
      {.given = OpenOptions::Bytes{"# by hand\nusers: {ana: [}\n", st}});
  ASSERT_FALSE(bad);
  // Compares the start alone, which pins the path and the line and leaves the wording after it
  // open.
  EXPECT_TRUE(bad.error().text.starts_with("/cards: yaml: line 2:"))
      << bad.error().text;
}

TEST(ReadStoreTest, ReadsAnswerIdentifiersAndNotesTheirRepeats) {
  // The second key decodes to "a2", and its record's question to "q2" in
  // the same buffer: the key must not change under it.
  const char* text =
      "knowledge:\n"
      "  answers:\n"
      "    a1: {q: q1, a: one}\n"
      "    !!binary YTI=: {q: !!binary cTI=, a: two}\n"
      "    a1: {q: q1, a: again}\n";
  Contents db;
  std::vector<ReadNote> notes;
  Result<> r = readStore(text, db, {nullptr, &notes});
  ASSERT_TRUE(r) << r.error().text;
  // The later a1 has replaced the first, so "again" stands where "one" was. The key YTI= has come
  // out as "a2" although cTI= was decoded to "q2" after it.
  EXPECT_EQ(describe(db), "A a1: q1 again 0 \nA a2: q2 two 0 \n");
  // One note in all: the tagged keys and values are ordinary content and give none. The size is
  // asserted because notes[0] is read next.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].line, 5u);
  EXPECT_EQ(describe(notes[0]),
            "identifier \"a1\" given again in answers (first on line 3): only "
            "this later entry counts; rename or remove one of them");
}
