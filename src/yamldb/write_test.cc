// Unit tests of the writer: whole stores, numbers, keys and texts in their
// styles, folding, pieces, and agreement with libyaml on what reads back.

#include "yamldb/write.h"

#include <gtest/gtest.h>
#include <yaml.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "yamldb/fastread.h"
#include "yamldb/read.h"
#include "yamldb/scalar.h"
#include "yamldb/text_style.h"
#include "yamldb/yamldb.h"

namespace {

TEST(WriteTest, WritesTheEmptyStoreInFiveLines) {
  Contents db;
  EXPECT_EQ(render(db),
            "knowledge:\n"
            "  questions: {}\n"
            "  answers: {}\n"
            "users: {}\n"
            "cadence: []\n");
}

TEST(WriteTest, WritesAWholeStore) {
  Contents db;
  db.Knowledge.Questions["q10"] = {
      "Name a prime number greater than 7.", {}, {"math"}};
  db.Knowledge.Questions["q2"] = {"Translate: good morning",
                                  {"Spanish", "starts with B"},
                                  {"spanish", "greetings"}};
  db.Knowledge.Questions["q3"] = {
      "Finish the rhyme:\nRoses are red,\nviolets are blue", {}, {"poems"}};
  db.Knowledge.Answers["c0a8e3f2-7d14-4b6a-8e2f-5a9b1d3c7e44"] = {
      "q2",
      "buenos d\xC3\xAD"
      "as",
      1680700123000000000, "ana"};
  db.Knowledge.Answers["6f1c2a9e-3b7d-4e21-9a55-0c8d7e4b2f10"] = {
      "q10", "11", 1680700000000000000, "ana"};
  user& ana = db.Users["ana"];
  ana.Tags.Assignments = {"math", "spanish"};
  ana.History["q10"] = {
      {"6f1c2a9e-3b7d-4e21-9a55-0c8d7e4b2f10", 1680700000000000000, true}};
  ana.History["q2"] = {
      {"c0a8e3f2-7d14-4b6a-8e2f-5a9b1d3c7e44", 1680700123000000000, false}};
  db.Users["ben"];
  db.Cadence = {duration{kDay}, duration{7 * kDay}, duration{17 * kDay}};
  // The store's path is not part of its document.
  std::unique_ptr<yamlDB> store =
      yamlDB::holding(std::move(db), "/not/in/the/document");

  EXPECT_EQ(store->Document(),
            "knowledge:\n"
            "  questions:\n"
            "    q2:\n"
            "      q: 'Translate: good morning'\n"
            "      clues:\n"
            "      - Spanish\n"
            "      - starts with B\n"
            "      tags:\n"
            "      - spanish\n"
            "      - greetings\n"
            "    q3:\n"
            "      q: |-\n"
            "        Finish the rhyme:\n"
            "        Roses are red,\n"
            "        violets are blue\n"
            "      clues: []\n"
            "      tags:\n"
            "      - poems\n"
            "    q10:\n"
            "      q: Name a prime number greater than 7.\n"
            "      clues: []\n"
            "      tags:\n"
            "      - math\n"
            "  answers:\n"
            "    6f1c2a9e-3b7d-4e21-9a55-0c8d7e4b2f10:\n"
            "      q: q10\n"
            "      a: \"11\"\n"
            "      ts: 1680700000000000000\n"
            "      author: ana\n"
            "    c0a8e3f2-7d14-4b6a-8e2f-5a9b1d3c7e44:\n"
            "      q: q2\n"
            "      a: buenos d\xC3\xAD"
            "as\n"
            "      ts: 1680700123000000000\n"
            "      author: ana\n"
            "users:\n"
            "  ana:\n"
            "    tags:\n"
            "      assignments:\n"
            "      - math\n"
            "      - spanish\n"
            "    history:\n"
            "      q2:\n"
            "      - a: c0a8e3f2-7d14-4b6a-8e2f-5a9b1d3c7e44\n"
            "        ts: 1680700123000000000\n"
            "        pass: false\n"
            "      q10:\n"
            "      - a: 6f1c2a9e-3b7d-4e21-9a55-0c8d7e4b2f10\n"
            "        ts: 1680700000000000000\n"
            "        pass: true\n"
            "  ben:\n"
            "    tags:\n"
            "      assignments: []\n"
            "    history: {}\n"
            "cadence:\n"
            "- 1d0s\n"
            "- 1w0s\n"
            "- 2w3d0s\n");
}

TEST(WriteTest, WritesNumbersAndFlags) {
  Contents db;
  db.Knowledge.Answers["x"] = {"", "", INT64_MIN, ""};
  db.Users["u"].History["x"] = {
      {"", 0, false}, {"", INT64_MAX, true}, {"", -5, true}};
  EXPECT_EQ(render(db),
            "knowledge:\n"
            "  questions: {}\n"
            "  answers:\n"
            "    x:\n"
            "      q: \"\"\n"
            "      a: \"\"\n"
            "      ts: -9223372036854775808\n"
            "      author: \"\"\n"
            "users:\n"
            "  u:\n"
            "    tags:\n"
            "      assignments: []\n"
            "    history:\n"
            "      x:\n"
            "      - a: \"\"\n"
            "        ts: 0\n"
            "        pass: false\n"
            "      - a: \"\"\n"
            "        ts: 9223372036854775807\n"
            "        pass: true\n"
            "      - a: \"\"\n"
            "        ts: -5\n"
            "        pass: true\n"
            "cadence: []\n");
}

TEST(WriteTest, FoldsALongQuestionAndClue) {
  Contents db;
  db.Knowledge.Questions["astro-1"] = {
      "Which planet of the solar system has the shortest day, and about how "
      "long does one "
      "full turn take?",
      {"It is the largest planet of all, a gas giant with a great red spot and "
       "many moons "
       "around it."},
      {"astronomy"}};
  EXPECT_EQ(render(db),
            "knowledge:\n"
            "  questions:\n"
            "    astro-1:\n"
            "      q: Which planet of the solar system has the shortest day, "
            "and about how long\n"
            "        does one full turn take?\n"
            "      clues:\n"
            "      - It is the largest planet of all, a gas giant with a great "
            "red spot and many\n"
            "        moons around it.\n"
            "      tags:\n"
            "      - astronomy\n"
            "  answers: {}\n"
            "users: {}\n"
            "cadence: []\n");
}

const char kLongRiver[] =
    "What is the name of the longest river that flows entirely within the "
    "borders of one "
    "single country in Europe today, and why is it so long";

TEST(WriteTest, WritesLongKeysInTheExplicitForm) {
  Contents db;
  db.Knowledge.Questions[kLongRiver] = {
      "Name the river and give the reason in one sentence.", {}, {"geography"}};
  db.Users["ana"].History[kLongRiver] = {{"id1", 1, true}, {"id2", 2, false}};
  db.Users["ana"].History[std::string(128, 'k')] = {{"id3", 3, true}};
  db.Users["ana"].History[std::string(129, 'k')] = {};
  EXPECT_EQ(
      render(db),
      "knowledge:\n"
      "  questions:\n"
      "    ? What is the name of the longest river that flows entirely within "
      "the borders\n"
      "      of one single country in Europe today, and why is it so long\n"
      "    : q: Name the river and give the reason in one sentence.\n"
      "      clues: []\n"
      "      tags:\n"
      "      - geography\n"
      "  answers: {}\n"
      "users:\n"
      "  ana:\n"
      "    tags:\n"
      "      assignments: []\n"
      "    history:\n"
      "      ? What is the name of the longest river that flows entirely "
      "within the borders\n"
      "        of one single country in Europe today, and why is it so long\n"
      "      : - a: id1\n"
      "          ts: 1\n"
      "          pass: true\n"
      "        - a: id2\n"
      "          ts: 2\n"
      "          pass: false\n"
      "      " +
          std::string(128, 'k') +
          ":\n"
          "      - a: id3\n"
          "        ts: 3\n"
          "        pass: true\n"
          "      ? " +
          std::string(129, 'k') +
          "\n"
          "      : []\n"
          "cadence: []\n");
}

TEST(WriteTest, WritesKeysInTheirStyles) {
  Contents db;
  for (const char* k : {"", "42", "a\tb", "#x", "a\nb", "\xFF\xFE", "it's"})
    db.Users[k];
  std::string users = render(db);
  users = users.substr(users.find("users:\n"));
  EXPECT_EQ(users,
            "users:\n"
            "  \"\":\n"
            "    tags:\n"
            "      assignments: []\n"
            "    history: {}\n"
            "  '#x':\n"
            "    tags:\n"
            "      assignments: []\n"
            "    history: {}\n"
            "  !!binary //4=:\n"
            "    tags:\n"
            "      assignments: []\n"
            "    history: {}\n"
            "  \"42\":\n"
            "    tags:\n"
            "      assignments: []\n"
            "    history: {}\n"
            "  \"a\\tb\":\n"
            "    tags:\n"
            "      assignments: []\n"
            "    history: {}\n"
            "  ? |-\n"
            "    a\n"
            "    b\n"
            "  : tags:\n"
            "      assignments: []\n"
            "    history: {}\n"
            "  it's:\n"
            "    tags:\n"
            "      assignments: []\n"
            "    history: {}\n"
            "cadence: []\n");
}

TEST(WriteTest, WritesOtherKeysUnfitForTheSimpleFormExplicitly) {
  struct Case {
    std::string key;
    std::string lines;  // the key's lines in answers, up to the answer's q
  };
  const Case cases[] = {
      // A base64 form of 70 characters or more.
      {std::string(52, '\xFF'), "    ? !!binary |\n      " +
                                    std::string(69, '/') +
                                    "w\n      ==\n    : q: q\n"},
      {std::string(51, '\xFF'),
       "    !!binary " + std::string(68, '/') + ":\n      q: q\n"},
      // A line break other than a line feed.
      {"a\xE2\x80\xA8"
       "b",
       "    ? 'a\xE2\x80\xA8      b'\n    : q: q\n"},
      {"a\rb", "    ? \"a\\rb\"\n    : q: q\n"},
      // A line feed with what a literal block cannot hold.
      {"a \nb", "    ? \"a \\nb\"\n    : q: q\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.key));
    Contents db;
    db.Knowledge.Answers[db.keep(c.key)] = {"q", "a", 0, "u"};
    std::string doc = render(db);
    const std::string from = "  answers:\n";
    std::size_t b = doc.find(from) + from.size();
    EXPECT_EQ(doc.substr(b, doc.find("      a: a\n") - b), c.lines);
  }
}

TEST(WriteTest, DependsOnlyOnTheStoresContents) {
  // Keys whose order has a cycle among them, inserted in every order.
  std::vector<std::string> keys = {"10", "1a", "2", "b", "01", ""};
  std::sort(keys.begin(), keys.end());
  std::string first;
  do {
    Contents db;
    for (const std::string& k : keys) {
      db.Knowledge.Questions[k] = {"q " + k, {}, {}};
      db.Users["u"].History[k] = {{"a", 1, true}};
    }
    std::string doc = render(db);
    if (first.empty()) first = doc;
    ASSERT_EQ(doc, first) << ::testing::PrintToString(keys);
  } while (std::next_permutation(keys.begin(), keys.end()));
}

TEST(WriteTest, GrowsPastItsGuessAndWritesInPiecesTheSameDocument) {
  // Texts far longer than the room guessed from the number of records, in
  // every style, so that the document outgrows its room several times.
  Contents db;
  std::mt19937 rng(5);
  const std::vector<std::string> pieces = {
      "word ", "a:b ", "\xC3\xA9t\xC3\xA9 ", "\t", "\n", "'", "\"", "\xFF"};
  for (int i = 0; i < 24; ++i) {
    std::string text;
    while (text.size() < 200000) {
      const std::size_t k = rng() % pieces.size();
      // Line feeds in half the texts, bytes beyond UTF-8 in a few.
      if ((k == 4 && i % 2) || (k == 7 && i % 8)) continue;
      text += pieces[k];
    }
    db.Knowledge.Questions["q" + std::to_string(i)] = {text, {text}, {}};
  }
  const std::string doc = render(db);
  EXPECT_GT(doc.size(), std::size_t{24} * 400000);
  EXPECT_EQ(render(db, doc.size() * 2), doc);
  std::string inPieces;
  int count = 0;
  EXPECT_TRUE(writeDetail::renderInPieces(db, [&](std::string_view p) {
    inPieces += p;
    ++count;
    return true;
  }));
  EXPECT_GT(count, 1);
  EXPECT_EQ(inPieces, doc);
  Contents back;
  ASSERT_TRUE(readStore(doc, back));
  EXPECT_EQ(render(back), doc);
}

// The written form of text as a response: what follows "a: " up to the line
// of ts. Continuation and content lines stand at column 8.
std::string written(const std::string& text) {
  Contents db;
  db.Knowledge.Answers["x"] = {"q", db.keep(text), 0, "u"};
  std::string doc = render(db);
  const std::string from = "      a: ", to = "      ts: 0\n";
  std::size_t b = doc.find(from) + from.size();
  return doc.substr(b, doc.find(to) - b);
}

TEST(WriteTest, WritesTextsInTheirStyles) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string eight(8, ' ');
  const Case cases[] = {
      // Read as something other than text when plain.
      {"42", "\"42\"\n"},
      {"", "\"\"\n"},
      {"yes", "\"yes\"\n"},
      {"n", "\"n\"\n"},
      {"on", "\"on\"\n"},
      {"~", "\"~\"\n"},
      {"null", "\"null\"\n"},
      {"1_000", "\"1_000\"\n"},
      {"0x1F", "\"0x1F\"\n"},
      {"1e3", "\"1e3\"\n"},
      {".5", "\".5\"\n"},
      {"2023-04-05", "\"2023-04-05\"\n"},
      {"12:30", "\"12:30\"\n"},
      {"<<", "\"<<\"\n"},
      {"007", "\"007\"\n"},
      {"-5", "\"-5\"\n"},
      // Plain.
      {"it's", "it's\n"},
      {"item#2", "item#2\n"},
      {"img:cat.png", "img:cat.png\n"},
      {"\xC3\xA9", "\xC3\xA9\n"},
      {"\xC2\xB5", "\xC2\xB5\n"},
      {"a, b", "a, b\n"},
      {"why?", "why?\n"},
      {"100%", "100%\n"},
      {"-1h0m0s", "-1h0m0s\n"},
      {"42 apples", "42 apples\n"},
      {"yes!", "yes!\n"},
      {"2023-13-45", "2023-13-45\n"},
      {"1:75", "1:75\n"},
      {"0x", "0x\n"},
      {"a\\b", "a\\b\n"},
      {":x", ":x\n"},
      {"-x", "-x\n"},
      // Single-quoted.
      {"key: value", "'key: value'\n"},
      {"- dash", "'- dash'\n"},
      {"#tag", "'#tag'\n"},
      {"a #b", "'a #b'\n"},
      {"ends with:", "'ends with:'\n"},
      {"'quoted'", "'''quoted'''\n"},
      {" padded ", "' padded '\n"},
      {"-", "'-'\n"},
      {"?", "'?'\n"},
      {"---x", "'---x'\n"},
      {"...", "'...'\n"},
      {"\"q\"", "'\"q\"'\n"},
      {"a\xE2\x80\xA8"
       "b",
       "'a\xE2\x80\xA8" + eight + "b'\n"},
      {"a\xE2\x80\xA9", "'a\xE2\x80\xA9" + eight + "'\n"},
      // A line of its own holds no indentation, as an empty line of a block.
      {"a\xE2\x80\xA8\xE2\x80\xA9"
       "b",
       "'a\xE2\x80\xA8\xE2\x80\xA9" + eight + "b'\n"},
      // Double-quoted for characters that are not printable.
      {"a\tb", "\"a\\tb\"\n"},
      {"\xF0\x9F\x98\x80", "\"\\U0001F600\"\n"},
      {"\xEF\xBB\xBFrest", "\"\\uFEFFrest\"\n"},
      {"\x7F", "\"\\x7F\"\n"},
      {"\xEF\xBF\xBE", "\"\\uFFFE\"\n"},
      {std::string("\0\a\b\v\f\r\x1B\x01", 8),
       "\"\\0\\a\\b\\v\\f\\r\\e\\x01\"\n"},
      {"\xC2\x85 \"\\", "\"\\N \\\"\\\\\"\n"},
      {"a \xE2\x80\xA8"
       "b",
       "\"a \\Lb\"\n"},
      {"a\xE2\x80\xA9 b", "\"a\\P b\"\n"},
      // Literal blocks and their indicators.
      {"a\nb", "|-\n" + eight + "a\n" + eight + "b\n"},
      {"a\n", "|\n" + eight + "a\n"},
      {"a\n\n", "|+\n" + eight + "a\n\n"},
      {" a\nb", "|2-\n" + eight + " a\n" + eight + "b\n"},
      {"\n", "|2+\n\n"},
      {"a\n\nb", "|-\n" + eight + "a\n\n" + eight + "b\n"},
      {"a\xE2\x80\xA8\nb", "|-\n" + eight + "a\xE2\x80\xA8\n" + eight + "b\n"},
      {"a\xE2\x80\xA9\xE2\x80\xA8"
       "b\n",
       "|\n" + eight + "a\xE2\x80\xA9\xE2\x80\xA8" + eight + "b\n"},
      {"# not a comment\n", "|\n" + eight + "# not a comment\n"},
      // Line feeds with what a literal block cannot hold.
      {"a \nb", "\"a \\nb\"\n"},
      {"a\n\tb", "\"a\\n\\tb\"\n"},
      {"a\nb ", "\"a\\nb \"\n"},
      // Not UTF-8.
      {"\xFF\xFE"
       "abc",
       "!!binary //5hYmM=\n"},
      {"\xC0\xAF", "!!binary wK8=\n"},        // overlong
      {"\xED\xA0\x80", "!!binary 7aCA\n"},    // a surrogate
      {"ab\xE2\x80", "!!binary YWLigA==\n"},  // cut short
      {std::string(51, '\xFF'), "!!binary " + std::string(68, '/') + "\n"},
      {std::string(52, '\xFF'),
       "!!binary |\n" + eight + std::string(69, '/') + "w\n" + eight + "==\n"},
      {std::string(53, '\xFF'),
       "!!binary |\n" + eight + std::string(70, '/') + "\n" + eight + "8=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(written(c.in), c.out);
  }
}

TEST(WriteTest, FindsTheCharacterThatDecidesTheStyleAnywhereInALongText) {
  // Texts are looked at several bytes at a time: the one character that
  // changes the style must count at every position among ordinary ones.
  struct Case {
    const char* piece;
    TextStyle style;
  };
  const Case cases[] = {
      {": ", TextStyle::SingleQuoted},   {" #", TextStyle::SingleQuoted},
      {"\t", TextStyle::DoubleQuoted},   {"\x7F", TextStyle::DoubleQuoted},
      {"\x1F", TextStyle::DoubleQuoted}, {"\n", TextStyle::Literal},
      {"\xC3\xA9", TextStyle::Plain},    {"\xFF", TextStyle::Base64},
      {":x", TextStyle::Plain},          {"x#", TextStyle::Plain}};
  const std::string ordinary = "abcdefghijklmnopqrstuvwxyz";
  for (const Case& c : cases) {
    for (std::size_t at = 1; at < ordinary.size(); ++at) {
      const std::string text =
          ordinary.substr(0, at) + c.piece + ordinary.substr(at);
      SCOPED_TRACE(::testing::PrintToString(text));
      EXPECT_EQ(textStyle(text), c.style);
    }
  }
}

TEST(WriteTest, FoldsLongTextsAtTheFirstBreakPastColumn80) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string eight(8, ' ');
  // "      a: " is 9 columns; the words of 9 characters end at 18, 28, ...
  std::string words;
  for (int i = 0; i < 10; ++i)
    words += (i ? " " : "") + std::string(9, char('a' + i));
  const std::string a78(78, 'a'), a90(90, 'a');
  auto e = [](int n) {  // n times U+00E9
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xC3\xA9";
    return s;
  };
  const Case cases[] = {
      // Broken once the line holds more than 80 characters.
      {words,
       "aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd eeeeeeeee fffffffff ggggggggg "
       "hhhhhhhhh\n" +
           eight + "iiiiiiiii jjjjjjjjj\n"},
      {std::string(200, 'x'), std::string(200, 'x') + "\n"},
      // The exact column: a space after 80 characters on the line stays, one
      // after 81 breaks.
      {std::string(71, 'a') + " b", std::string(71, 'a') + " b\n"},
      {std::string(72, 'a') + " b",
       std::string(72, 'a') + "\n" + eight + "b\n"},
      // No break beside another space in plain and single-quoted style.
      {a78 + "  b c", a78 + "  b\n" + eight + "c\n"},
      {"'" + a78 + "  b", "'''" + a78 + "  b'\n"},
      {"'" + a78 + "  b c", "'''" + a78 + "  b\n" + eight + "c'\n"},
      // Double-quoted: a space after the break point is kept with a backslash.
      {"\t" + a78 + "  b", "\"\\t" + a78 + "\n" + eight + "\\ b\"\n"},
      // Never at the first or last character of a quoted text.
      {" " + a90 + " ", "' " + a90 + " '\n"},
      {"\t" + a90 + " ", "\"\\t" + a90 + " \"\n"},
      // Escapes count by their characters.
      {std::string(36, '\x01') + " x", "\"" +
                                           [] {
                                             std::string s;
                                             for (int i = 0; i < 36; ++i)
                                               s += "\\x01";
                                             return s;
                                           }() +
                                           "\n" + eight + "x\"\n"},
      // Characters count one each, whatever their length in bytes.
      {e(60) + " " + e(11) + " b c",
       e(60) + " " + e(11) + "\n" + eight + "b c\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(written(c.in), c.out);
  }
}

// Random texts built from pieces that stress the styles.
std::string randomText(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      " ", "  ", ":", ": ", "#", " #", "- ", "? ", "'", "\"", "\\", "|", ">",
      "&a", "*a", "!x", "%", "@", "`", "{", "[", ",", "---", "...", "-", "?",
      "<<",
      // Words and numbers that must be double-quoted when alone.
      "yes", "n", "null", "~", "42", "0x1F", "1_000", "1e3", ".5", "2023-04-05",
      "12:30", "-5",
      // Line breaks, characters that are not printable, beyond U+FFFF.
      "\n", "\n\n", "\r", "\t", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xEF\xBB\xBF", std::string(1, '\0'), "\x01", "\x1B", "\x7F",
      "\xF0\x9F\x98\x80", "\xEF\xBF\xBE", "\xC3\xA9", "\xC2\xB5", "word",
      "a-much-longer-word",
      // Lines a merge's conflict markers begin.
      "\n<<<<<<< HEAD\n", "\n=======\n", "\n>>>>>>> b", "\n||||||| base",
      "=======",
      // Not UTF-8.
      "\xFF", "\xC3", "\xED\xA0\x80"};
  std::uniform_int_distribution<int> pick(0, int(pieces.size()) - 1);
  int n = std::uniform_int_distribution<int>(0, rng() % 8 == 0 ? 90 : 6)(rng);
  std::string t;
  for (int i = 0; i < n; ++i) {
    const std::string& p = pieces[pick(rng)];
    // Invalid bytes are rare, so most texts test the other styles.
    if (static_cast<unsigned char>(p[0]) >= 0xC3 && p != "\xC3\xA9" &&
        rng() % 4)
      continue;
    t += p;
  }
  return t;
}

TEST(WriteTest, ReadsBackWhatItWrites) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 300; ++round) {
    Contents db;
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(randomText(rng));
    for (int i = 0; i < 6; ++i) {
      ::Question& q = db.Knowledge.Questions[ids[i]];
      q.Q = randomText(rng);
      for (int k = rng() % 3; k > 0; --k) q.Clues.push_back(randomText(rng));
      for (int k = rng() % 3; k > 0; --k) q.Tags.push_back(randomText(rng));
      db.Knowledge.Answers[db.keep(randomText(rng))] = {
          db.keep(ids[i + 1]), db.keep(randomText(rng)),
          static_cast<std::int64_t>(rng()) - (1LL << 31),
          db.keep(randomText(rng))};
      user& u = db.Users[ids[i + 2]];
      for (int k = rng() % 3; k > 0; --k)
        u.Tags.Assignments.push_back(randomText(rng));
      for (int k = rng() % 3; k > 0; --k) {
        auto& list = u.History[ids[(i + k) % ids.size()]];
        for (int h = rng() % 3; h > 0; --h)
          list.push_back({db.keep(randomText(rng)),
                          static_cast<std::int64_t>(rng()), rng() % 2 == 0});
      }
    }
    db.Cadence = {duration{0}, duration{kDay},
                  duration{90 * 60 * 1000000000LL}};

    const std::string doc = render(db);
    SCOPED_TRACE(doc);
    // A text holding a marker line keeps it off the first column, so that
    // nothing written looks like a conflict left unsettled.
    ASSERT_EQ(firstConflictMarker(doc), std::string::npos);
    Contents back;
    Result<> r = readStore(doc, back);
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_EQ(back.Knowledge, db.Knowledge);
    ASSERT_EQ(back.Users, db.Users);
    ASSERT_EQ(back.Cadence, db.Cadence);
    ASSERT_EQ(render(back), doc);
    // Everything the writer writes takes the fast reader's path.
    Contents fast;
    ASSERT_TRUE(
        readWrittenForm(std::make_shared<const std::string>(doc), fast));
    ASSERT_TRUE(fast == back);
  }
}

// Long texts of words and spaces, some with one kind of character that
// quotes them, so that plain, single- and double-quoted texts and literal
// blocks are all folded or cut into lines.
std::string longText(std::mt19937& rng) {
  static const std::vector<std::string> words = {
      "word", "a", "a-longer-word", " ", " ", " ", "  ", "\xC3\xA9"};
  static const std::vector<std::string> spices = {
      "",   "'",  ": ",   "\xE2\x80\xA8",     "#",  "\t",
      "\"", "\\", "\x01", "\xF0\x9F\x98\x80", "x\n"};
  const std::string& spice = spices[rng() % spices.size()];
  int n = std::uniform_int_distribution<int>(20, 120)(rng);
  std::string t;
  for (int i = 0; i < n; ++i)
    t +=
        !spice.empty() && rng() % 10 == 0 ? spice : words[rng() % words.size()];
  // Spaces at the ends quote a text; most are without.
  if (rng() % 3) {
    t.erase(0, t.find_first_not_of(' '));
    t.erase(t.find_last_not_of(' ') + 1);
  }
  return t;
}

// A store holding text as a clue, as the key of an answer and as its
// response.
Contents storeOfText(const std::string& text) {
  Contents db;
  db.Knowledge.Questions["x"] = {"q", {text}, {}};
  db.Knowledge.Answers[db.keep(text)] = {"q", db.keep(text), 0, "u"};
  return db;
}

// The document of storeOfText(text) as libyaml's own emitter writes it at
// width 80. It is told the style only where it has no rule of its own: a
// literal block for a text with a line feed, double quotes for a text that
// would not read as text when plain. Otherwise it chooses.
std::string libyamlDocument(const std::string& text) {
  std::string out;
  yaml_emitter_t e;
  yaml_emitter_initialize(&e);
  yaml_emitter_set_output(
      &e,
      [](void* data, unsigned char* b, size_t n) {
        static_cast<std::string*>(data)->append(reinterpret_cast<char*>(b), n);
        return 1;
      },
      &out);
  yaml_emitter_set_width(&e, 80);
  yaml_emitter_set_indent(&e, 2);
  yaml_emitter_set_unicode(&e, 1);
  auto emit = [&](yaml_event_t& ev) {
    if (!yaml_emitter_emit(&e, &ev)) ADD_FAILURE() << e.problem;
  };
  auto scalar = [&](std::string_view s, yaml_scalar_style_t style) {
    yaml_event_t ev;
    yaml_scalar_event_initialize(
        &ev, nullptr, nullptr,
        reinterpret_cast<yaml_char_t*>(const_cast<char*>(s.data())),
        static_cast<int>(s.size()), 1, 1, style);
    emit(ev);
  };
  auto key = [&](const char* k) { scalar(k, YAML_PLAIN_SCALAR_STYLE); };
  auto textScalar = [&] {
    yaml_scalar_style_t style = YAML_ANY_SCALAR_STYLE;
    if (text.find('\n') != std::string::npos)
      style = YAML_LITERAL_SCALAR_STYLE;
    else if (readsAsNonText(text))
      style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    scalar(text, style);
  };
  auto mapping = [&](bool flow) {
    yaml_event_t ev;
    yaml_mapping_start_event_initialize(
        &ev, nullptr, nullptr, 1,
        flow ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE);
    emit(ev);
  };
  auto sequence = [&](bool flow) {
    yaml_event_t ev;
    yaml_sequence_start_event_initialize(
        &ev, nullptr, nullptr, 1,
        flow ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE);
    emit(ev);
  };
  auto end = [&](bool isMapping) {
    yaml_event_t ev;
    if (isMapping)
      yaml_mapping_end_event_initialize(&ev);
    else
      yaml_sequence_end_event_initialize(&ev);
    emit(ev);
  };
  yaml_event_t ev;
  yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
  emit(ev);
  yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
  emit(ev);
  mapping(false);
  key("knowledge");
  mapping(false);
  key("questions");
  mapping(false);
  key("x");
  mapping(false);
  key("q");
  key("q");
  key("clues");
  sequence(false);
  textScalar();
  end(false);
  key("tags");
  sequence(true);
  end(false);
  end(true);
  end(true);
  key("answers");
  mapping(false);
  textScalar();
  mapping(false);
  for (const char* k : {"q", "q", "a"}) key(k);
  textScalar();
  for (const char* k : {"ts", "0", "author", "u"}) key(k);
  end(true);
  end(true);
  end(true);
  key("users");
  mapping(true);
  end(true);
  key("cadence");
  sequence(true);
  end(false);
  end(true);
  yaml_document_end_event_initialize(&ev, 1);
  emit(ev);
  yaml_stream_end_event_initialize(&ev);
  emit(ev);
  yaml_emitter_delete(&e);
  // After a block that keeps its final line breaks ("|+") libyaml marks the
  // end of the document with "..."; the written form has no markers.
  if (out.ends_with("\n...\n")) out.resize(out.size() - 4);
  return out;
}

// The scalars of doc in document order as libyaml's parser reads them, a
// base64 form still encoded; a parse error as the last entry.
std::vector<std::string> libyamlScalars(const std::string& doc) {
  std::vector<std::string> scalars;
  yaml_parser_t p;
  yaml_parser_initialize(&p);
  yaml_parser_set_input_string(
      &p, reinterpret_cast<const unsigned char*>(doc.data()), doc.size());
  for (bool done = false; !done;) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&p, &ev)) {
      scalars.push_back(std::string("parse error: ") + p.problem);
      break;
    }
    if (ev.type == YAML_SCALAR_EVENT)
      scalars.emplace_back(reinterpret_cast<char*>(ev.data.scalar.value),
                           ev.data.scalar.length);
    done = ev.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&ev);
  }
  yaml_parser_delete(&p);
  return scalars;
}

TEST(WriteTest, AgreesWithLibyamlOnTheStylesOfTexts) {
  // A second opinion from libyaml: texts, written as a list item, a key
  // and a value, read back unchanged through its parser, and the document
  // is what its emitter writes. It has no base64 form, so texts that are
  // not UTF-8 are left to ReadsBackWhatItWrites.
  std::mt19937 rng(80);
  for (int round = 0; round < 4000; ++round) {
    const std::string text = round % 2 ? randomText(rng) : longText(rng);
    if (textStyle(text) == TextStyle::Base64) continue;
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::string doc = render(storeOfText(text));
    const std::vector<std::string> want = {
        "knowledge", "questions", "x",      "q", "q",     "clues",  text,
        "tags",      "answers",   text,     "q", "q",     "a",      text,
        "ts",        "0",         "author", "u", "users", "cadence"};
    ASSERT_EQ(libyamlScalars(doc), want) << doc;
    ASSERT_EQ(doc, libyamlDocument(text));
    Contents fast;
    ASSERT_TRUE(readWrittenForm(std::make_shared<const std::string>(doc), fast))
        << doc;
    ASSERT_TRUE(fast == storeOfText(text));
  }
}

}  // namespace
