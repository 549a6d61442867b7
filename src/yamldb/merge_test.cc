// Unit tests of merging decks: clean merges and conflicts of each record
// kind, with and without a base, and the markers on whole lines.

#include "yamldb/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "yamldb/fastread.h"
#include "yamldb/keyorder.h"
#include "yamldb/read.h"
#include "yamldb/write.h"

namespace {

// Goes through the YAML reader, so text may be in any style that reader takes, flow maps and bare
// numbers included. layout stays null, which sends mergeDecks down the records path
// (mergeRecords). A text that cannot be read fails the test but does not stop it: the side is
// returned with whatever c then holds.
MergeSide side(const char* path, const std::string& text) {
  MergeSide s;
  s.path = path;
  Result<> read = readStore(text, s.c);
  EXPECT_TRUE(read) << read.error().text;
  return s;
}

// doc with each marked region settled as a person would: the lines of one
// side kept, the other side's and the marker lines deleted.
std::string settled(const std::string& doc, bool keepOurs) {
  // Copies doc line by line while in tells which part of a marked region the line is in. doc must
  // end with a newline, as each line is taken up to and including its '\n', and the loop ends when
  // at reaches doc.size().
  std::string out;
  enum { outside, ours, theirs } in = outside;
  for (std::size_t at = 0; at < doc.size();) {
    std::size_t end = doc.find('\n', at) + 1;
    std::string line = doc.substr(at, end - at);
    at = end;
    // Markers are matched as whole lines, so the same characters inside a longer line, or
    // indented, stay text. The second and third marker also need the state before them: a line
    // "=======" outside a region is copied like any other.
    if (line == "<<<<<<< ours\n") {
      in = ours;
    } else if (line == "=======\n" && in == ours) {
      in = theirs;
    } else if (line == ">>>>>>> theirs\n" && in == theirs) {
      in = outside;
    } else if (in == outside || (in == ours) == keepOurs) {
      // Reached for lines outside a region, and for those of the version kept: in theirs, (in ==
      // ours) is false, which matches keepOurs == false.
      out += line;
    }
  }
  return out;
}

// A document holding conflicts is no deck to either reader: the written
// form's declines it, and the YAML reader fails, with the one hint at the
// first marker line.
void expectUnreadable(const std::string& doc) {
  // Each reader gets contents of its own, so that nothing the first one may leave behind reaches
  // the second.
  Contents c;
  EXPECT_FALSE(readWrittenForm(std::make_shared<const std::string>(doc), c));
  std::vector<ReadHint> hints;
  Contents d;
  // Only the hints are asked for; the other two options stay null. doc must hold at least one
  // conflict, since the expected line is worked out from the first opening marker.
  EXPECT_FALSE(readStore(doc, d, {nullptr, nullptr, &hints}));
  const std::size_t first = doc.find("<<<<<<< ours\n");
  // An ASSERT rather than an EXPECT, because hints[0] is read next. It leaves only this helper,
  // not the calling test, which goes on with its remaining checks.
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].line,
            1 + std::count(doc.begin(), doc.begin() + first, '\n'));
  EXPECT_TRUE(hints[0].text.starts_with(
      "this line is a marker line of an unresolved merge conflict: "))
      << hints[0].text;
}

// A deck of questions q1 and q2 for ana, who answered q1 once (answer a1),
// with the cadence 1d; more lines go in place of the markers.
std::string deck(const std::string& questions = "",
                 const std::string& answers = "",
                 const std::string& history = "",
                 const std::string& rest = "") {
  // Each argument is whole lines, already indented for its place and ending in a newline:
  // questions and answers at four spaces, history as list items at six under ana's q1. A history
  // line "      q2:" opens another list, and one at two spaces another user. rest follows at the
  // top level; the text has a cadence only when rest gives one.
  return "knowledge:\n"
         "  questions:\n"
         "    q1: {q: Two plus two?, tags: [math]}\n"
         "    q2: {q: Three times three?, tags: [math]}\n" +
         questions +
         "  answers:\n"
         "    a1: {q: q1, a: '4', ts: 100, author: ana}\n" +
         answers +
         "users:\n"
         "  ana:\n"
         "    tags: {assignments: [math]}\n"
         "    history:\n"
         "      q1:\n"
         "      - {a: a1, ts: 100, pass: true}\n" +
         history + rest;
}

// Runs a table of merges, every side made by side(), so this covers merging by records. A clean
// result is compared with the wanted deck as rendered; a conflicted one is compared as text, must
// be refused by both readers, and must become a readable deck again once settled either way.
TEST(MergeTest, MergesDecksOrReportsTheirConflicts) {
  // The common base of the cases that have one. What a case's sides leave out of it counts as
  // removed there, so a side written out by hand has to repeat whatever it means to leave
  // unchanged.
  const std::string base = deck("", "", "", "cadence: [1d]\n");
  struct Case {
    const char* name;
    bool withBase;
    // Texts for the YAML reader, free in style, whereas want is compared byte for byte when there
    // are conflicts and so has to be in the written form then.
    std::string ours, theirs;
    // The merged deck; with conflicts, the document written, when given.
    std::string want;
    // The messages in full and in line order. D is the name handed to mergeDecks, and the number
    // is the line of the version itself, not of the marker above it.
    std::vector<std::string> conflicts;
  };
  const Case cases[] = {
      {"answers and history from both, in time order",
       true,
       deck("", "    o1: {q: q1, a: '5', ts: 300, author: ana}\n",
            "      - {a: o1, ts: 300, pass: false}\n", "cadence: [1d]\n"),
       deck("", "    t1: {q: q1, a: '4', ts: 200, author: ana}\n",
            "      - {a: t1, ts: 200, pass: true}\n"
            "      q2:\n      - {a: t2, ts: 250, pass: true}\n",
            "cadence: [1d]\n"),
       deck("",
            "    o1: {q: q1, a: '5', ts: 300, author: ana}\n"
            "    t1: {q: q1, a: '4', ts: 200, author: ana}\n",
            "      - {a: t1, ts: 200, pass: true}\n"
            "      - {a: o1, ts: 300, pass: false}\n"
            "      q2:\n      - {a: t2, ts: 250, pass: true}\n",
            "cadence: [1d]\n"),
       {}},
      {"each field from the side that changed it",
       true,
       deck("    q3: {q: New on ours}\n", "", "", "cadence: [1d, 3d]\n"),
       "knowledge:\n  questions:\n"
       "    q1: {q: Two plus two?, clues: [four], tags: [math]}\n"
       "  answers:\n    a1: {q: q1, a: '4', ts: 100, author: ana}\n"
       "users:\n  ana:\n    tags: {assignments: [math, art]}\n"
       "    history:\n      q1:\n      - {a: a1, ts: 100, pass: true}\n"
       "cadence: [1d]\n",
       "knowledge:\n  questions:\n"
       "    q1: {q: Two plus two?, clues: [four], tags: [math]}\n"
       "    q3: {q: New on ours}\n"
       "  answers:\n    a1: {q: q1, a: '4', ts: 100, author: ana}\n"
       "users:\n  ana:\n    tags: {assignments: [math, art]}\n"
       "    history:\n      q1:\n      - {a: a1, ts: 100, pass: true}\n"
       "cadence: [1d, 3d]\n",
       {}},
      {"changed on both sides, differently",
       true,
       "knowledge:\n  questions:\n"
       "    q1: {q: Two plus five?, tags: [math]}\n"
       "    q2: {q: Three times three?, tags: [math]}\n"
       "  answers:\n    a1: {q: q1, a: '4', ts: 100, author: ana}\n"
       "users:\n  ana:\n    tags: {assignments: [math]}\n"
       "    history:\n      q1:\n      - {a: a1, ts: 101, pass: true}\n"
       "cadence: [2d]\n",
       "knowledge:\n  questions:\n"
       "    q1: {q: Two plus six?, tags: [math]}\n"
       "    q2: {q: Three times three?, tags: [math]}\n"
       "  answers:\n    a1: {q: q1, a: '4', ts: 100, author: ana}\n"
       "users:\n  ana:\n    tags: {assignments: [math]}\n"
       "    history:\n      q1:\n      - {a: a1, ts: 102, pass: true}\n"
       "cadence: [3d]\n",
       "knowledge:\n"
       "  questions:\n"
       "    q1:\n"
       "<<<<<<< ours\n"
       "      q: Two plus five?\n"
       "=======\n"
       "      q: Two plus six?\n"
       ">>>>>>> theirs\n"
       "      clues: []\n"
       "      tags:\n"
       "      - math\n"
       "    q2:\n"
       "      q: Three times three?\n"
       "      clues: []\n"
       "      tags:\n"
       "      - math\n"
       "  answers:\n"
       "    a1:\n"
       "      q: q1\n"
       "      a: \"4\"\n"
       "      ts: 100\n"
       "      author: ana\n"
       "users:\n"
       "  ana:\n"
       "    tags:\n"
       "      assignments:\n"
       "      - math\n"
       "    history:\n"
       "      q1:\n"
       "      - a: a1\n"
       "<<<<<<< ours\n"
       "        ts: 101\n"
       "=======\n"
       "        ts: 102\n"
       ">>>>>>> theirs\n"
       "        pass: true\n"
       "<<<<<<< ours\n"
       "cadence:\n"
       "- 2d0s\n"
       "=======\n"
       "cadence:\n"
       "- 3d0s\n"
       ">>>>>>> theirs\n",
       {"D:5: question \"q1\": q is \"Two plus five?\" on our side, changed on "
        "both sides since the base",
        "D:7: question \"q1\": q is \"Two plus six?\" on their side, changed "
        "on both sides since the base",
        "D:32: user \"ana\": history of \"q1\": entry for answer \"a1\": ts "
        "is 101 on our side, changed on both sides since the base",
        "D:34: user \"ana\": history of \"q1\": entry for answer \"a1\": ts "
        "is 102 on their side, changed on both sides since the base",
        "D:38: cadence is [2d0s] on our side, changed on both sides since the "
        "base",
        "D:41: cadence is [3d0s] on their side, changed on both sides since "
        "the base"}},
      {"removed on one side, changed on the other",
       true,
       "knowledge:\n  questions:\n"
       "    q2: {q: Three times three?, tags: [math]}\n"
       "  answers: {}\ncadence: [1d]\n",
       "knowledge:\n  questions:\n"
       "    q1: {q: Two plus five?, tags: [math]}\n"
       "    q2: {q: Three times three?, tags: [math]}\n"
       "  answers: {}\ncadence: [1d]\n",
       "knowledge:\n"
       "  questions:\n"
       "<<<<<<< ours\n"
       "=======\n"
       "    q1:\n"
       "      q: Two plus five?\n"
       "      clues: []\n"
       "      tags:\n"
       "      - math\n"
       ">>>>>>> theirs\n"
       "    q2:\n",
       {"D:5: question \"q1\" changed on their side since the base, but "
        "removed on our side"}},
      {"no base: a field that differs is a conflict, the rest is a union",
       false,
       deck("    q3: {q: Only ours}\n", "", "", "cadence: [1d]\n"),
       deck("", "    t1: {q: q2, a: '9', ts: 200, author: ana}\n", "",
            "cadence: [2d]\n"),
       "",
       {"D:39: cadence is [1d0s] on our side, different on the two sides, "
        "and no base tells which changed",
        "D:42: cadence is [2d0s] on their side, different on the two sides, "
        "and no base tells which changed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sides must live as long as got, whose pieces may be slices of their texts.
    MergeSide b = side("B", base), o = side("O", c.ours),
              t = side("T", c.theirs);
    MergedDeck got = mergeDecks(c.withBase ? &b : nullptr, o, t, "D");
    EXPECT_EQ(got.conflicts, c.conflicts);
    if (c.conflicts.empty()) {
      // want is read and rendered rather than compared as it stands, since the cases are written
      // in short form: '4' comes out as "4", and a cadence of 2d as 2d0s.
      MergeSide want = side("W", c.want);
      EXPECT_EQ(got.document(), render(want.c));
    } else {
      // The deck as written (its start, where that is all the case shows),
      // and, settled either way, a deck in the written form again.
      EXPECT_EQ(got.document().substr(0, c.want.size()), c.want);
      // Even one region left in the text must keep the whole document from being read as a deck.
      expectUnreadable(got.document());
      for (bool keepOurs : {true, false}) {
        SCOPED_TRACE(keepOurs ? "ours kept" : "theirs kept");
        std::string kept = settled(got.document(), keepOurs);
        // Reading and rendering the settled text must give the same bytes. That holds only if each
        // version is made of whole lines, at the right indentation and in the right place, with
        // nothing of the other version left over.
        EXPECT_EQ(render(side("S", kept).c), kept);
      }
    }
  }
}

// The sides differ only by additions: q3 on ours, t1 and its history entry on theirs. With no
// base, something found on one side alone is taken as added, not as removed by the other, so
// nothing conflicts.
TEST(MergeTest, WithoutABaseKeepsWhatOnlyOneSideHas) {
  // Declared outside the block so that the checks run after both sides and the merge result are
  // gone.
  std::vector<std::string> conflicts;
  Contents got;
  {
    MergeSide o =
        side("O", deck("    q3: {q: Only ours}\n", "", "", "cadence: [1d]\n"));
    MergeSide t =
        side("T", deck("", "    t1: {q: q2, a: '9', ts: 200, author: ana}\n",
                       "      q2:\n      - {a: t1, ts: 200, pass: true}\n",
                       "cadence: [1d]\n"));
    MergedDeck merged = mergeDecks(nullptr, o, t, "D");
    conflicts = merged.conflicts;
    // The document has to be joined while o and t still exist, as its pieces may point into them.
    // The joined string is itself a temporary, so got must not depend on it either.
    got = side("W", merged.document()).c;
  }  // the merged records outlive the sides they came from
  EXPECT_EQ(conflicts, std::vector<std::string>{});
  EXPECT_EQ(got.Knowledge.Answers.find("t1")->second.A, "9");
  EXPECT_TRUE(got.Knowledge.Questions.contains("q3"));
  EXPECT_TRUE(got.Knowledge.Answers.contains("t1"));
  // The list for q2 is on their side only and must come over whole.
  EXPECT_EQ(got.Users["ana"].History["q2"].size(), 1u);
  // Both sides hold the entry for a1 at ts 100. Matched as the same review, it comes out once, not
  // twice.
  EXPECT_EQ(got.Users["ana"].History["q1"].size(), 1u);
}

}  // namespace

// Settling a conflict must give back the chosen side's questions, answers and assignments exactly.
// The cases are built for that: whatever a side changed, the other changed too, and differently. A
// field changed on one side only would merge into both settled decks and fail the comparison with
// the side that left it alone.
TEST(MergeTest, MarksEachConflictOnWholeLinesOfItsOwn) {
  struct Case {
    const char* name;
    std::string base, ours, theirs;
    std::vector<std::string> conflicts;
  };
  // Shared by the base and the sides of the removal cases, so that the questions are the only
  // thing that differs there.
  const std::string answers =
      "  answers:\n    a1: {q: q1, a: '4', ts: 100, author: ana}\n";
  const Case cases[] = {
      {"texts of several lines, lists, an answer and assignments",
       "knowledge:\n  questions:\n"
       "    q1: {q: \"One\\n\\nthree\", clues: [a], tags: [math]}\n" +
           answers + "users:\n  ana: {tags: {assignments: [math]}}\n",
       "knowledge:\n  questions:\n"
       "    q1: {q: \"One\\n\\nfour\", clues: [a, b], tags: [math]}\n"
       "  answers:\n    a1: {q: q1, a: '5', ts: 100, author: ana}\n"
       "users:\n  ana: {tags: {assignments: [math, art]}}\n",
       "knowledge:\n  questions:\n"
       "    q1: {q: Other, clues: [c], tags: [math]}\n"
       "  answers:\n    a1: {q: q1, a: '6', ts: 100, author: ana}\n"
       "users:\n  ana: {tags: {assignments: []}}\n",
       {"D:5: question \"q1\": q is \"One\\n\\nfour\" on our side, changed on "
        "both sides since the base",
        "D:10: question \"q1\": q is \"Other\" on their side, changed on both "
        "sides since the base",
        "D:13: question \"q1\": clues is [\"a\", \"b\"] on our side, changed "
        "on both sides since the base",
        "D:17: question \"q1\": clues is [\"c\"] on their side, changed on "
        "both sides since the base",
        "D:26: answer \"a1\": a is \"5\" on our side, changed on both sides "
        "since the base",
        "D:28: answer \"a1\": a is \"6\" on their side, changed on both sides "
        "since the base",
        "D:36: user \"ana\": assignments is [\"math\", \"art\"] on our side, "
        "changed on both sides since the base",
        "D:40: user \"ana\": assignments is [] on their side, changed on both "
        "sides since the base"}},
      {"an identifier written as an explicit key",
       "knowledge:\n  questions:\n    \"two\\nlines\": {q: A}\n",
       "knowledge:\n  questions:\n    \"two\\nlines\": {q: B, tags: [x]}\n",
       "knowledge:\n  questions:\n    \"two\\nlines\": {q: C, tags: [y]}\n",
       {"D:7: question \"two\\nlines\": q is \"B\" on our side, changed on "
        "both sides since the base",
        "D:9: question \"two\\nlines\": q is \"C\" on their side, changed on "
        "both sides since the base",
        "D:13: question \"two\\nlines\": tags is [\"x\"] on our side, changed "
        "on both sides since the base",
        "D:16: question \"two\\nlines\": tags is [\"y\"] on their side, "
        "changed on both sides since the base"}},
      {"the only question removed on our side",
       "knowledge:\n  questions:\n    q1: {q: A}\n" + answers,
       "knowledge:\n  questions: {}\n" + answers,
       "knowledge:\n  questions:\n    q1: {q: B}\n" + answers,
       {"D:6: question \"q1\" changed on their side since the base, but "
        "removed on our side"}},
      {"the only question removed on their side",
       "knowledge:\n  questions:\n    q1: {q: A}\n    q2: {q: A}\n" + answers,
       "knowledge:\n  questions:\n    q1: {q: B}\n    q2: {q: C}\n" + answers,
       "knowledge:\n  questions: {}\n" + answers,
       {"D:4: question \"q1\" changed on our side since the base, but removed "
        "on their side",
        "D:8: question \"q2\" changed on our side since the base, but removed "
        "on their side"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeSide b = side("B", c.base), o = side("O", c.ours),
              t = side("T", c.theirs);
    MergedDeck got = mergeDecks(&b, o, t, "D");
    // Compared whole and in order, so a message too many, or a line number off by one, fails as
    // well as a missing one.
    EXPECT_EQ(got.conflicts, c.conflicts);
    expectUnreadable(got.document());
    for (bool keepOurs : {true, false}) {
      SCOPED_TRACE(keepOurs ? "ours kept" : "theirs kept");
      std::string kept = settled(got.document(), keepOurs);
      MergeSide back = side("S", kept);
      // Checked apart from the records below: those could be equal even if the settled text were
      // laid out differently from what render gives.
      EXPECT_EQ(render(back.c), kept);
      // Each side's own version of every field, whole.
      MergeSide& from = keepOurs ? o : t;
      // Compares records, not text, because the side was given in short form.
      EXPECT_EQ(back.c.Knowledge.Questions, from.c.Knowledge.Questions);
      // Some cases have no users at all. Those compare as empty assignments, without looking up
      // ana.
      EXPECT_EQ(back.c.Users.empty() ? tags{} : back.c.Users["ana"].Tags,
                from.c.Users.empty() ? tags{} : from.c.Users["ana"].Tags);
      EXPECT_EQ(back.c.Knowledge.Answers, from.c.Knowledge.Answers);
    }
  }
}

namespace {

// The written form of text with its entries out of key order: the answers
// backwards, the rest in the order of their maps.
std::string outOfOrder(const std::string& text) {
  // Reads the text, rebuilds its records in r with the answers put in backwards, and renders r in
  // that order instead of key order. A text with fewer than two answers keeps their order, so only
  // cases with more of them put the answers out of order.
  const Contents c = side("R", text).c;
  Contents r;
  r.texts = c.texts;
  r.Knowledge.Questions = c.Knowledge.Questions;
  r.Users = c.Users;
  r.Cadence = c.Cadence;
  std::vector<std::string_view> ids;
  for (const auto& e : c.Knowledge.Answers) ids.push_back(e.first);
  // Sorted before being reversed, so that the result is the reverse of key order however the
  // answers were ordered in the text or in c. The ids are views of c's keys, and c has to stay
  // unchanged while they are used.
  sortKeys(ids);
  std::reverse(ids.begin(), ids.end());
  for (std::string_view id : ids) {
    auto e = c.Knowledge.Answers.find(id);
    r.Knowledge.Answers.emplace(e->first, e->second);
  }
  // Holds pointers to r's own entries, so r must be complete before this is filled and must not
  // change until the rendering is done. Answers are not listed here: their order comes from how
  // they were put into r.
  EntryOrder order;
  for (const auto& e : r.Knowledge.Questions) order.questions.push_back(&e);
  for (const auto& e : r.Users) {
    order.users.push_back(&e);
    // One list of histories per user, added right after the user, so that both vectors keep the
    // same index. A user without history still needs its empty list, or the later ones would
    // shift.
    order.histories.emplace_back();
    for (const auto& h : e.second.History) order.histories.back().push_back(&h);
  }
  std::string out;
  // The text arrives in pieces that are only views, so each is copied into out at once.
  renderInOrder(r, order, [&out](std::string_view p) {
    out += p;
    return true;
  });
  return out;
}

// A side read from the written form of text (read by the YAML reader and
// rendered, in key order or out of it), laid out as a merge of the files
// reads it.
MergeSide laidOut(const char* path, const std::string& text, bool inOrder) {
  // Held through a shared pointer because the string must outlive this function: s.text is a view
  // of it, and s.c keeps it alive. The bytes stay where they are when the side is moved or copied,
  // so the view stays valid.
  auto written = std::make_shared<const std::string>(
      inOrder ? render(side(path, text).c) : outOfOrder(text));
  MergeSide s;
  s.path = path;
  // Made non-const for the reader to fill, then handed to the side as const. release stays null,
  // as the text is in memory and not a file's.
  auto layout = std::make_shared<TextLayout>();
  // The reader must accept entries out of key order as well, or the runs with inOrder false would
  // have nothing to merge.
  EXPECT_TRUE(readWrittenForm(written, s.c, nullptr, layout.get()));
  s.text = *written;
  s.layout = std::move(layout);
  return s;
}

}  // namespace

// The merge walked through the sides' texts gives, byte for byte, the
// document and the messages of the merge of the records.
TEST(MergeTest, WalkingTheTextsGivesWhatMergingTheRecordsGives) {
  const std::string cadence = "cadence: [1d]\n";
  struct Case {
    const char* name;
    std::string base, ours, theirs;
  };
  // The cases aim at where the walk must leave plain copying: entries on one side only, a user or
  // history list that starts on one side, fields changed on both, and a side whose sections are
  // all empty. In the case of cycles, sorting pairwise gives no single sequence, so where a key
  // goes can depend on which others are present. Ours has '10' and '2', theirs 1a and '2'; only
  // the merge has all three, and '2' differs between the sides in its field a.
  const Case cases[] = {
      {"answers and history lists added on both sides",
       deck("", "", "", cadence),
       deck("", "    o1: {q: q1, a: '5', ts: 300, author: ana}\n",
            "      - {a: o1, ts: 300, pass: false}\n", cadence),
       deck("", "    t1: {q: q2, a: '4', ts: 200, author: bo}\n", "", cadence)},
      {"a new user on one side, a new list on the other",
       deck("", "", "", cadence),
       deck("", "    o1: {q: q2, a: '5', ts: 300, author: ana}\n",
            "      q2:\n      - {a: o1, ts: 300, pass: true}\n", cadence),
       deck("", "    t1: {q: q2, a: '4', ts: 200, author: bo}\n",
            "  bo:\n    history:\n      q2:\n      - {a: t1, ts: 200, pass: "
            "true}\n",
            cadence)},
      {"an answer changed on both sides, and one on one side",
       deck("", "    a2: {q: q2, a: x, ts: 5, author: ana}\n", "", cadence),
       deck("", "    a2: {q: q2, a: y, ts: 5, author: ana}\n", "", cadence),
       deck("", "    a2: {q: q2, a: z, ts: 6, author: ana}\n", "",
            "cadence: [2d]\n")},
      {"questions removed, changed and added; assignments and cadence",
       deck("    q3: {q: Old}\n", "", "", cadence),
       deck("    q3: {q: Changed}\n    q4: {q: Ours}\n", "",
            "    tags: {assignments: [geo]}\n", "cadence: [1d, 3d]\n"),
       "knowledge:\n  questions:\n    q1: {q: Two plus two?, tags: [math]}\n"
       "  answers:\n    a1: {q: q1, a: '4', ts: 100, author: ana}\n"
       "users:\n  ana:\n    tags: {assignments: [art]}\n    history:\n"
       "      q1:\n      - {a: a1, ts: 100, pass: false}\n"
       "cadence: [2d]\n"},
      {"keys whose order has cycles, split between the sides",
       deck("", "", "", cadence),
       deck("",
            "    '10': {q: q1, a: x, ts: 1, author: ana}\n"
            "    '2': {q: q1, a: x, ts: 2, author: ana}\n"
            "    x10: {q: q1, a: x, ts: 3, author: ana}\n",
            "", cadence),
       deck("",
            "    1a: {q: q1, a: y, ts: 1, author: ana}\n"
            "    '2': {q: q1, a: y, ts: 2, author: ana}\n"
            "    x1a: {q: q1, a: y, ts: 3, author: ana}\n"
            "    x2: {q: q1, a: y, ts: 4, author: ana}\n",
            "", cadence)},
      {"no questions left on one side", deck("", "", "", cadence),
       "knowledge:\n  questions: {}\n  answers: {}\nusers: {}\n" + cadence,
       deck("    q3: {q: Theirs}\n", "", "", cadence)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first value says whether the base is given, the second whether the texts are in key
    // order. Out of order is run only with a base, where all three texts are walked together.
    for (auto [withBase, inOrder] :
         {std::pair{true, true}, {false, true}, {true, false}}) {
      // Built anew for each run and kept until its end, because both results may hold slices of
      // these texts.
      MergeSide b = laidOut("B", c.base, inOrder),
                o = laidOut("O", c.ours, inOrder),
                t = laidOut("T", c.theirs, inOrder);
      MergedDeck walked = mergeDecks(withBase ? &b : nullptr, o, t, "D");
      MergedDeck records = mergeRecords(withBase ? &b : nullptr, o, t, "D");
      // Shows that the document really came as separate slices. Without this, the comparisons
      // below would pass just as well if mergeDecks had fallen back to mergeRecords and been
      // compared with itself.
      EXPECT_GT(walked.pieces.size(), 1u);
      EXPECT_EQ(walked.document(), records.document());
      // The messages carry line numbers, so this also checks that the walk counts lines correctly
      // across the slices it takes unread from a side.
      EXPECT_EQ(walked.conflicts, records.conflicts);
    }
  }
}
