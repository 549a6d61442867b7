// Unit tests of the YAML parser: the first document's nodes in order, views
// into the input, lines and tags, UTF-16, errors, and the second thread.

#include "yamldb/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// The texts of the scalars, in document order, with "*" for aliases and
// "[" "{" for collections.
std::string shape(const Tree& t) {
  std::string s;
  for (const Node& n : t.nodes) {
    if (!s.empty()) s += ' ';
    switch (n.kind) {
      case NodeKind::Scalar:
        s += std::string(t.text(n));
        break;
      case NodeKind::Sequence:
        s += "[" + std::to_string(n.b);
        break;
      case NodeKind::Mapping:
        s += "{" + std::to_string(n.b);
        break;
      case NodeKind::Alias:
        s += n.a == Node::kSelf ? "*self" : "*" + std::to_string(n.a);
        break;
    }
  }
  return s;
}

// Every test parses both ways: on the caller's thread, and with libyaml on
// a thread of its own.
constexpr ParseThread kWays[] = {ParseThread::Never, ParseThread::Always};

TEST(ParseTest, BuildsTheFirstDocumentInOrder) {
  struct Case {
    const char* in;
    const char* shape;
  };
  const Case cases[] = {
      {"", ""},
      {"# only a comment\n", ""},
      {"---\n", ""},
      {"~\n", "~"},
      {"a: b\nc: [d, 'e f', \"g\\th\"]\n", "{4 a b c [3 d e f g\th"},
      {"q: |\n  two\n  lines\n", "{2 q two\nlines\n"},
      {"q: >\n  folded\n  text\n", "{2 q folded text\n"},
      {"x: &a [1]\ny: *a\n", "{4 x [1 1 y *2"},
      {"x: &a [1, *a]\n", "{2 x [2 1 *self"},
      {"a: 1\n---\n[unclosed\n", "{2 a 1"},
      // Bytes the reader refuses, after the end: the next document's.
      {"a: 1\n---\n\x01\n", "{2 a 1"},
      {"a: 1\n--- \xFF\n", "{2 a 1"},
      {"a: 1\n...\n\xFF", "{2 a 1"},
      {"a: 1\r... \x01", "{2 a 1"},
      {"--- x\n--- \x01", "x"},
      {"é: ü\n", "{2 é ü"},
      {"\xEF\xBB\xBFk: v\n", "{2 k v"},
  };
  for (ParseThread way : kWays)
    for (const Case& c : cases) {
      SCOPED_TRACE(c.in);
      Result<Tree> t = parseDocument(c.in, nullptr, way);
      ASSERT_TRUE(t) << t.error().text;
      EXPECT_EQ(shape(*t), c.shape);
    }
}

TEST(ParseTest, EndsAtAMarkerLineWhereverItFallsInTheText) {
  // Dashes and dots inside a line are no marker, and the marker line after
  // them, at every offset, ends the document before a byte the reader
  // would refuse.
  for (ParseThread way : kWays)
    for (std::string_view marker : {"---", "..."})
      for (std::size_t pad = 0; pad < 40; ++pad) {
        const std::string value =
            std::string(pad, 'x') + std::string(marker) + "-.y";
        const std::string in = "a: " + value + "\n" + std::string(marker) +
                               "\n\x01" + std::string(24, 'z') + "\n";
        SCOPED_TRACE(in);
        Result<Tree> t = parseDocument(in, nullptr, way);
        ASSERT_TRUE(t) << t.error().text;
        EXPECT_EQ(shape(*t), "{2 a " + value);
      }
}

TEST(ParseTest, ReadsUtf16WithAMark) {
  const std::string le("\xFF\xFEk\0:\0 \0v\0\n\0", 12);
  const std::string be("\xFE\xFF\0k\0:\0 \0v\0\n", 12);
  // A second document holding a control character is not read.
  const std::string leNext = le + std::string("-\0-\0-\0\n\0\x01\0", 10);
  const std::string beNext = be + std::string("\0-\0-\0-\0\n\0\x01", 10);
  for (ParseThread way : kWays)
    for (const std::string& in : {le, be, leNext, beNext}) {
      Result<Tree> t = parseDocument(in, nullptr, way);
      ASSERT_TRUE(t) << t.error().text;
      EXPECT_EQ(shape(*t), "{2 k v");
    }
}

TEST(ParseTest, KeepsVerbatimTextsAsViewsIntoTheInput) {
  const std::string in = "key: plain words\nq: 'quoted'\nr: \"esc\\n\"\n";
  Result<Tree> t = parseDocument(in);
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->arena, "esc\n");
  EXPECT_EQ(t->text(t->nodes[2]).data(), in.data() + 5);
  // Positions stay right after characters of several bytes, with or without
  // a byte-order mark.
  for (std::string text : {"días: [señor, 'über']\n",
                           "\xEF\xBB\xBF\xF0\x9F\x98\x80: [é, 'ü']\n"}) {
    Result<Tree> u = parseDocument(text);
    ASSERT_TRUE(u) << u.error().text;
    EXPECT_EQ(u->arena, "");
    EXPECT_EQ(u->nodes.size(), 5u);
  }
}

TEST(ParseTest, KeepsLinesAndTags) {
  Result<Tree> t = parseDocument("a:\n  - !!str 5\n  - !x {}\n");
  ASSERT_TRUE(t) << t.error().text;
  ASSERT_EQ(t->nodes.size(), 5u);
  EXPECT_EQ(t->nodes[2].line, 2u);
  EXPECT_EQ(t->tag(t->nodes[3]), "tag:yaml.org,2002:str");
  EXPECT_EQ(t->nodes[4].line, 3u);
  EXPECT_EQ(t->tag(t->nodes[4]), "!x");
  EXPECT_EQ(t->nodes[2].a, 5u);  // one past the subtree
}

// n block sequences, one inside the other, on one line: "- - - ".
std::string blockSequences(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "- ";
  return s;
}

TEST(ParseTest, ReportsDocumentErrors) {
  struct Case {
    std::string in;
    const char* error;
  };
  const Case cases[] = {
      {"a: b: c\n",
       "yaml: line 1: mapping values are not allowed in this context"},
      {"a: 1\nb: 2\nc: 3\nd: 4\n- e\n",
       "yaml: line 5: did not find expected key"},
      {"x: *nope\n", "yaml: unknown anchor 'nope' referenced"},
      {"%YAML 1.2\n---\na: 1\n",
       "yaml: line 1: found incompatible YAML document"},
      {"# c\n%TAG !e! tag:e,2000:\n\n%YAML 1.2\n---\n",
       "yaml: line 4: found incompatible YAML document"},
      {"%TAG !e! tag:e,2000:\n%YAML 2.0\n---\n",
       "yaml: line 2: found incompatible YAML document"},
      {"a: \x01\n", "yaml: control characters are not allowed"},
      {"a: \xFF\n", "yaml: invalid leading UTF-8 octet"},
      {std::string("k\0:\0 \0v\0", 8),
       "yaml: control characters are not allowed"},
      // Not a document marker: the bytes after it are still the first
      // document's.
      {"a: 1\n---\x01\n", "yaml: control characters are not allowed"},
      {"a: |\n  ...\xFF\n", "yaml: invalid leading UTF-8 octet"},
      {std::string(10001, '[') + std::string(10001, ']'),
       "yaml: line 1: exceeded max depth of 10000"},
      {blockSequences(10001) + "x\n",
       "yaml: line 1: exceeded max depth of 10000"},
      {std::string(1025, 'k') + ": v\n",
       "yaml: line 1: mapping values are not allowed in this context"},
  };
  for (ParseThread way : kWays)
    for (const Case& c : cases) {
      SCOPED_TRACE(c.in.substr(0, 40));
      Result<Tree> t = parseDocument(c.in, nullptr, way);
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().text, c.error);
    }
}

TEST(ParseTest, AcceptsTheLimitsThemselves) {
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  // Block and flow nesting are limited each on its own.
  const std::string deepBoth = blockSequences(10000) + deep + "\n";
  const std::string key = std::string(1024, 'k') + ": v\n";
  const std::string explicitKey = "? " + std::string(5000, 'k') + "\n: v\n";
  for (ParseThread way : kWays)
    for (const std::string& in : {deep, deepBoth, key, explicitKey,
                                  std::string("%YAML 1.1\n---\na: 1\n")}) {
      Result<Tree> t = parseDocument(in, nullptr, way);
      EXPECT_TRUE(t) << t.error().text;
    }
}

// Everything a tree holds, node by node.
std::string dump(const Tree& t) {
  std::string s = shape(t) + "\n";
  for (const Node& n : t.nodes)
    s += std::to_string(int(n.kind)) + " " + std::to_string(int(n.style)) +
         " " + std::to_string(n.tag) + " " + std::to_string(n.line) + " " +
         std::to_string(n.a) + " " + std::to_string(n.b) + "\n";
  s += "arena " + t.arena + "\n";
  for (const std::string& tag : t.tags) s += "tag " + tag + "\n";
  for (const std::string& name : t.names) s += "alias " + name + "\n";
  return s + "later " + std::to_string(t.laterDocumentLine) + "\n";
}

// Many chunks of events handed from libyaml's thread to the tree: the same
// tree, and the same failure and context wherever the failure stands.
TEST(ParseTest, GivesTheSameWithLibyamlOnItsOwnThread) {
  std::string big = "answers:\n";
  for (int i = 0; i < 6000; i++) {
    const std::string n = std::to_string(i);
    big += "  \"a" + n + "\":\n    q: plain text " + n + "\n    a: 'quoted ''" +
           n + "'''\n    e: \"esc\\t" + n + "\"\n    t: !!str " + n +
           "\n    u: ünïcödé 日本語 " + n +
           "\n    b: |-\n      two\n      lines " + n + "\n    l: [" + n +
           ", {k: v}]\n";
    if (i % 1000 == 0)
      big += "    x: &x" + n + " anchored\n    y: *x" + n + "\n";
  }
  for (const std::string& in :
       {big, big + "---\nnext: 1\n", "\xEF\xBB\xBF" + big}) {
    Result<Tree> one = parseDocument(in, nullptr, ParseThread::Never);
    Result<Tree> two = parseDocument(in, nullptr, ParseThread::Always);
    ASSERT_TRUE(one) << one.error().text;
    ASSERT_TRUE(two) << two.error().text;
    EXPECT_GT(one->nodes.size(), 100000u);
    EXPECT_EQ(dump(*one), dump(*two));
  }
  const std::string fails[] = {
      big + "  bad: [unclosed\n",
      big + "  bad: *nope\n",
      big + "  bad: \x01\n",
      big + "  bad: " + std::string(10001, '[') + "\n",
      "%YAML 1.2\n---\n" + big,
  };
  for (const std::string& in : fails) {
    ParseContext c1, c2;
    Result<Tree> one = parseDocument(in, &c1, ParseThread::Never);
    Result<Tree> two = parseDocument(in, &c2, ParseThread::Always);
    ASSERT_FALSE(one);
    ASSERT_FALSE(two);
    EXPECT_EQ(one.error().text, two.error().text);
    EXPECT_EQ(c1.what, c2.what);
    EXPECT_EQ(c1.line, c2.line);
  }
}

}  // namespace
