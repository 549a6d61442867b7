/*
 * Checks the merge of two parsed decks, with and without a common base, on decks written as YAML
 * text. Each text goes through readStore into a mergeSide, the sides go to mergeContents, and what
 * comes back is the merged contents and a list of conflict messages. Clean merges are compared in
 * their rendered form, conflicts by their exact messages. No deck file is read or written here:
 * the paths are bare labels that turn up in the messages.
 */
#include "main/merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yamldb/write.h"

namespace {

// Parses text into s.c and fills s.lines in the same reading. A text that does not parse fails the
// test but does not stop it, so the side is returned even then.
mergeSide side(const char* path, const std::string& text) {
  mergeSide s;
  s.path = path;
  Result<> read = readStore(text, s.c, {&s.lines, nullptr});
  EXPECT_TRUE(read) << read.error().text;
  return s;
}

// A deck of questions q1 and q2 for ana, who answered q1 once (answer a1),
// with the cadence 1d; more lines go in place of the markers.
std::string deck(const std::string& questions = "",
                 const std::string& answers = "",
                 const std::string& history = "",
                 const std::string& rest = "") {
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

TEST(MergeTest, MergesDecksOrReportsTheirConflicts) {
  const std::string base = deck("", "", "", "cadence: [1d]\n");
  struct Case {
    const char* name;
    // When false, base is still parsed but a null pointer is passed in its place.
    bool withBase;
    std::string ours, theirs;
    std::string want;  // the merged deck, when there are no conflicts
    // Expected messages, in order; an empty list also means that the merged deck is compared with
    // want.
    std::vector<std::string> conflicts;
  };
  // The second case shows the rule for one-sided changes: theirs drops q2, which ours left as in
  // the base, so q2 goes, while q3 and the cadence [1d, 3d] come from ours. Decks that alter or
  // drop a line of deck() are spelled out, since deck() can only add lines. In the fourth case
  // both sides drop the answer and the user, which is no conflict; q1 gives a single message, as
  // ours has no line to point at.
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
       "",
       {"O:3: question \"q1\": q is \"Two plus five?\" on our side, changed on "
        "both sides since the base",
        "T:3: question \"q1\": q is \"Two plus six?\" on their side, changed "
        "on both sides since the base",
        "O:12: user \"ana\": history of \"q1\": entry for answer \"a1\": ts "
        "is 101 on our side, changed on both sides since the base",
        "T:12: user \"ana\": history of \"q1\": entry for answer \"a1\": ts "
        "is 102 on their side, changed on both sides since the base",
        "O:13: cadence is [2d0s] on our side, changed on both sides since the "
        "base",
        "T:13: cadence is [3d0s] on their side, changed on both sides since "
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
       "",
       {"T:3: question \"q1\" changed on their side since the base, but "
        "removed on the other (O)"}},
      {"no base: a field that differs is a conflict, the rest is a union",
       false,
       deck("    q3: {q: Only ours}\n", "", "", "cadence: [1d]\n"),
       deck("", "    t1: {q: q2, a: '9', ts: 200, author: ana}\n", "",
            "cadence: [2d]\n"),
       "",
       {"O:14: cadence is [1d0s] on our side, different on the two sides, "
        "and no base tells which changed",
        "T:14: cadence is [2d0s] on their side, different on the two sides, "
        "and no base tells which changed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mergeSide b = side("B", base), o = side("O", c.ours),
              t = side("T", c.theirs);
    std::vector<std::string> conflicts;
    contents got = mergeContents(c.withBase ? &b : nullptr, o, t, conflicts);
    EXPECT_EQ(conflicts, c.conflicts);
    if (c.conflicts.empty()) {
      mergeSide want = side("W", c.want);
      // Both sides of the comparison pass through render, so want may be laid out in any way that
      // parses to the same contents.
      EXPECT_EQ(render(got), render(want.c));
    }
  }
}

TEST(MergeTest, WithoutABaseKeepsWhatOnlyOneSideHas) {
  std::vector<std::string> conflicts;
  // Declared outside the block so that it is still there once o and t are destroyed.
  contents got;
  {
    // Both decks have the cadence [1d]; without a base, differing values would be a conflict.
    mergeSide o =
        side("O", deck("    q3: {q: Only ours}\n", "", "", "cadence: [1d]\n"));
    mergeSide t =
        side("T", deck("", "    t1: {q: q2, a: '9', ts: 200, author: ana}\n",
                       "      q2:\n      - {a: t1, ts: 200, pass: true}\n",
                       "cadence: [1d]\n"));
    got = mergeContents(nullptr, o, t, conflicts);
  }  // the merged records outlive the sides they came from
  EXPECT_EQ(conflicts, std::vector<std::string>{});
  // Reads the text of an answer that came from theirs, after that side is gone.
  EXPECT_EQ(got.Knowledge.Answers.find("t1")->second.A, "9");
  EXPECT_TRUE(got.Knowledge.Questions.contains("q3"));
  EXPECT_TRUE(got.Knowledge.Answers.contains("t1"));
  EXPECT_EQ(got.Users["ana"].History["q2"].size(), 1u);
  // Both sides hold the same entry for a1 at ts 100, and it must come out once, not twice.
  EXPECT_EQ(got.Users["ana"].History["q1"].size(), 1u);
}

}  // namespace
