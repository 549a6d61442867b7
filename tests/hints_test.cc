// End-to-end runs on broken decks: the failure's own text after the deck's
// path, then a line FILE:LINE: for each hint on how to mend it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "testutil.h"

namespace {

TEST(HintsTest, SaysWhereAndHowToMendCommonMistakes) {
  // A new case needs no code: it is a deck and the exact words expected for it.
  struct Case {
    const char* name;
    // The file's content, byte for byte; tabs and bytes that are not UTF-8 are part of some cases.
    // The line a hint names is one more than the newlines before the slip: the first deck has
    // three before its tab, so its hint says 4. A hex escape takes in every hex digit that follows
    // it, so \xE9 and \x1B must be followed by a character that is not one.
    const char* deck;
    // The first line has the path without a line number, and each hint line has PATH:LINE:. Errors
    // gathered while the values are read stand between them, indented by two spaces. The last
    // newline is left out here and added by the check. No text in the table may contain PATH in
    // another sense, since each occurrence is replaced.
    const char* err;  // after "recall: "; PATH stands for the deck's path
  };
  const Case cases[] = {
      {"a tab in the indentation",
       "knowledge:\n  questions:\n    q1:\n\tq: Hi\n",
       "PATH: yaml: line 4: found character that cannot start any token\n"
       "PATH:4: this line is indented with a tab: YAML indents with spaces "
       "only"},
      {"a tab after spaces",
       "knowledge:\n  questions:\n    q1:\n      q: Hi\n  \t  clues: []\n",
       "PATH: yaml: line 5: found a tab character that violates indentation\n"
       "PATH:5: this line is indented with a tab: YAML indents with spaces "
       "only"},
      {"a text holding \": \"",
       "knowledge:\n  questions:\n    es1:\n      q: Translate: good morning\n",
       "PATH: yaml: line 4: mapping values are not allowed in this context\n"
       "PATH:4: the text of q holds \": \", which YAML reads as the start of "
       "another key: put it in quotes, as in q: 'Translate: good morning'"},
      {"a text holding \": \" and a quote",
       "users:\n  ana:\n    tags:\n      assignments:\n      - it's: here\n"
       "cadence:\n- a: b: c\n",
       "PATH: yaml: line 7: mapping values are not allowed in this context\n"
       "PATH:7: the text of a holds \": \", which YAML reads as the start of "
       "another key: put it in quotes, as in a: 'b: c'"},
      {"a double quote never closed",
       "knowledge:\n  questions:\n    q1:\n      q: \"Good morning\n"
       "      tags: [es]\nusers: {}\ncadence: [1d]\n",
       "PATH: yaml: line 8: found unexpected end of stream\n"
       "PATH:4: the \" opened on this line is never closed: end the text "
       "with \""},
      {"a single quote never closed, in braces",
       "knowledge:\n  questions:\n    q1: {q: 'Good morning, tags: [es]}\n"
       "users: {}\n",
       "PATH: yaml: line 5: found unexpected end of stream\n"
       "PATH:3: the ' opened on this line is never closed: end the text with "
       "' (a ' inside it is written '')"},
      {"a text starting with @",
       "knowledge:\n  questions:\n    q1:\n      q: @home or away?\n",
       "PATH: yaml: line 4: found character that cannot start any token\n"
       "PATH:4: the text of q starts with @, which YAML keeps for itself "
       "there: put it in quotes, as in q: '@home or away?'"},
      {"a text starting with *",
       "knowledge:\n  questions:\n    q1:\n      q: *bold* is it\n",
       "PATH: yaml: line 4: did not find expected alphabetic or numeric "
       "character\n"
       "PATH:4: the text of q starts with *, which YAML keeps for itself "
       "there: put it in quotes, as in q: '*bold* is it'"},
      {"a text starting with a dash",
       "knowledge:\n  questions:\n    q1:\n      q: - a dash first\n",
       "PATH: yaml: line 4: block sequence entries are not allowed in this "
       "context\n"
       "PATH:4: the text of q starts with -, which YAML keeps for itself "
       "there: put it in quotes, as in q: '- a dash first'"},
      {"a list item starting with `",
       "knowledge:\n  questions:\n    q1:\n      q: Hi\n      clues:\n"
       "      - `ls` lists\n",
       "PATH: yaml: line 6: found character that cannot start any token\n"
       "PATH:6: this item starts with `, which YAML keeps for itself there: "
       "put it in quotes, as in - '`ls` lists'"},
      {"a single quote inside single quotes",
       "knowledge:\n  questions:\n    q1:\n      q: 'it's late'\n",
       "PATH: yaml: line 4: did not find expected key\n"
       "PATH:4: the ' inside the text of q ends it early: write it twice, as "
       "in 'it''s', or put the text in double quotes"},
      {"lists and texts swapped",
       "knowledge:\n  questions:\n    q1:\n      q: [a, b]\n"
       "      clues: hello\n      tags:\n      - [es]\n",
       "PATH: yaml: unmarshal errors:\n"
       "  line 4: cannot unmarshal !!seq into string\n"
       "  line 5: cannot unmarshal !!str `hello` into []string\n"
       "  line 7: cannot unmarshal !!seq into string\n"
       "PATH:4: q must be a text, not a list\n"
       "PATH:5: clues must be a list of texts, as in clues: [first clue, "
       "second clue]\n"
       "PATH:7: each item of tags must be a text, not a list"},
      {"a user's tags given as a list, a cadence as a text",
       "users:\n  ana:\n    tags: [es]\ncadence: 1d\n",
       "PATH: yaml: unmarshal errors:\n"
       "  line 3: cannot unmarshal !!seq into tags\n"
       "  line 4: cannot unmarshal !!str `1d` into []duration\n"
       "PATH:3: a user's tags must be a mapping with the one key assignments, "
       "as in tags: {assignments: [spanish]}\n"
       "PATH:4: cadence must be a list of steps, as in cadence: [1d, 3d, 1w]"},
      {"a cadence step of digits alone", "cadence:\n- 1d\n- 10\n",
       "PATH: 10\n"
       "PATH:3: cadence step \"10\" is refused: a step is a count and a unit "
       "w, d, h, m or s, as in 1d12h"},
      {"a cadence step with a space", "cadence: [1d, 1d 2h]\n",
       "PATH: cadence step \"1d 2h\": no count before \" \"\n"
       "PATH:1: cadence step \"1d 2h\" is refused: a step is a count and a "
       "unit w, d, h, m or s, as in 1d12h"},
      {"a tab after a list's dash",
       "knowledge:\n  questions:\n    q1:\n      q: Hi\n      clues:\n"
       "      -\tfirst\n",
       "PATH: yaml: line 6: found character that cannot start any token\n"
       "PATH:6: this line is indented with a tab: YAML indents with spaces "
       "only"},
      {"a single quote inside a quoted list item",
       "knowledge:\n  questions:\n    q1:\n      q: Hi\n      clues:\n"
       "      - 'it's late'\n",
       "PATH: yaml: line 6: did not find expected key\n"
       "PATH:6: the ' inside the text of this item ends it early: write it "
       "twice, as in - 'it''s', or put the text in double quotes"},
      {"a list item holding \": \"",
       "knowledge:\n  questions:\n    q1:\n      q: Hi\n      clues:\n"
       "      - Hint: it's B\n",
       "PATH: yaml: unmarshal errors:\n"
       "  line 6: cannot unmarshal !!map into string\n"
       "PATH:6: each item of clues must be a text, not a mapping: a text "
       "holding \": \" needs quotes, as in - 'Hint: it''s B'"},
      {"a list in brackets never closed",
       "knowledge:\n  questions:\n    q1:\n      q: Hi\n      tags: [es, fr\n"
       "  answers: {}\n",
       "PATH: yaml: line 6: did not find expected ',' or ']'\n"
       "PATH:5: the [ opened on this line is never closed: end the list with "
       "]"},
      // A tab inside brackets is legal: the bracket left open is the slip.
      {"a list in brackets never closed, a tab inside",
       "cadence: [1d,\n\t3d\nusers: {}\n",
       "PATH: yaml: line 3: did not find expected ',' or ']'\n"
       "PATH:1: the [ opened on this line is never closed: end the list with "
       "]"},
      {"a mapping in braces never closed",
       "users:\n  ana: {tags: {assignments: [es]}\ncadence: [1d]\n",
       "PATH: yaml: line 3: did not find expected ',' or '}'\n"
       "PATH:2: the { opened on this line is never closed: end the mapping "
       "with }"},
      {"a cadence step too long to count", "cadence: [1d, 20000w]\n",
       "PATH: cadence step \"20000w\": \"3360000h\" is out of range\n"
       "PATH:1: cadence step \"20000w\" is refused: a step can last at most "
       "about 292 years (15250w)"},
      {"a deck saved in another encoding",
       "knowledge:\n  questions:\n    q1:\n      q: Caf\xE9?\n",
       "PATH: yaml: invalid trailing UTF-8 octet\n"
       "PATH:4: this line holds bytes that are not UTF-8: save the deck in "
       "the UTF-8 encoding"},
      {"a control character",
       "knowledge:\n  questions:\n    q1:\n      q: \x1B[1mHi\n",
       "PATH: yaml: control characters are not allowed\n"
       "PATH:4: this line holds the control character \\x1B, which a deck "
       "cannot hold: remove it"},
      {"no hint of an open brace where the braces are closed",
       "knowledge:\n  questions:\n    q1: {q: Translate: good morning}\n",
       "PATH: yaml: line 3: did not find expected ',' or '}'"},
      {"an item in brackets holding \": \"",
       "knowledge:\n  questions:\n    q1:\n      q: Hi\n"
       "      clues: [even, think: 2 pairs]\n",
       "PATH: yaml: unmarshal errors:\n"
       "  line 5: cannot unmarshal !!map into string\n"
       "PATH:5: each item of clues must be a text, not a mapping: a text "
       "holding \": \" needs quotes, as in 'think: 2 pairs'"},
      {"one merge conflict",
       "knowledge:\n  questions:\n<<<<<<< ours\n    q1: {q: A}\n=======\n"
       "    q1: {q: B}\n>>>>>>> theirs\n",
       "PATH: yaml: line 4: could not find expected ':'\n"
       "PATH:3: this line is a marker line of an unresolved merge conflict: "
       "keep the lines of one side, ours above the ======= line or theirs "
       "below it, and delete the other side's lines and the marker lines "
       "(<<<<<<<, =======, >>>>>>>)"},
      {"two merge conflicts",
       "knowledge:\n  questions:\n<<<<<<< ours\n    q1: {q: A}\n=======\n"
       "    q1: {q: B}\n>>>>>>> theirs\ncadence:\n<<<<<<< ours\n- 1d\n"
       "=======\n- 2d\n>>>>>>> theirs\n",
       "PATH: yaml: line 4: could not find expected ':'\n"
       "PATH:3: this line is a marker line of an unresolved merge conflict: "
       "keep the lines of one side, ours above the ======= line or theirs "
       "below it, and delete the other side's lines and the marker lines "
       "(<<<<<<<, =======, >>>>>>>); recall --check lists every conflict"},
      {"a line of seven = and more is no marker line",
       "knowledge:\n  questions:\n    q1: {q: A}\n======= note\n"
       "cadence: [1d]\n",
       "PATH: yaml: line 5: could not find expected ':'\n"
       "PATH:4: this line is neither a key (KEY: VALUE) nor a list item (- "
       "ITEM) where keys stand: add the colon after its key"},
      {"a key dedented, which closes its mapping before the reading stops",
       "knowledge:\n  questions:\n    q1:\n      q: One?\n  q2:\n"
       "      q: Two?\n    q3:\n      q: Three?\n",
       "PATH: yaml: line 7: did not find expected key\n"
       "PATH:5: this line is indented by 2 spaces, and q3:, of the same "
       "mapping, by 4 further down: indent it by 4 spaces"},
      {"the last field of a question dedented to where questions stand",
       "knowledge:\n  questions:\n    q1:\n      q: One?\n      clues: []\n"
       "    tags:\n    - math\n",
       "PATH: yaml: unmarshal errors:\n"
       "  line 7: cannot unmarshal !!seq into Question\n"
       "PATH:6: tags: stands where the identifiers of questions stand, and is "
       "read as a question named tags: it is most likely a field of the "
       "question above; indent it as far as that question's other fields"},
      {"the last field of an answer dedented to where answers stand",
       "knowledge:\n  answers:\n    a1:\n      q: q1\n      a: x\n"
       "      ts: 1\n    author: ana\n",
       "PATH: yaml: unmarshal errors:\n"
       "  line 7: cannot unmarshal !!str `ana` into Answer\n"
       "PATH:7: author: stands where the identifiers of answers stand, and is "
       "read as an answer named author: it is most likely a field of the "
       "answer above; indent it as far as that answer's other fields"},
      // Its block text below it, not keys beside it: the line is still a
      // key's, and the text's first line is no identifier to dedent.
      {"a key without its colon before a block text",
       "knowledge:\n  questions:\n    q1:\n      q |-\n"
       "        Finish the identity:\n        (a + b)^2 =\n      tags: []\n",
       "PATH: yaml: line 5: mapping values are not allowed in this context\n"
       "PATH:4: the key q has no colon after it: write q: |-"},
      {"a key without the space after its colon before a block text",
       "knowledge:\n  questions:\n    q1:\n      q:>-\n"
       "        Finish the identity:\n        (a + b)^2 =\n      tags: []\n",
       "PATH: yaml: line 5: mapping values are not allowed in this context\n"
       "PATH:4: the key q has no space after its colon: write q: >-"},
      {"a key without its colon after a list further in",
       "knowledge:\n  questions:\n    q1:\n      q: One?\n      clues:\n"
       "        - first\n      tags [a, b]\n    q2:\n      q: Two?\n",
       "PATH: yaml: line 8: could not find expected ':'\n"
       "PATH:7: the key tags has no colon after it: write tags: [a, b]"},
      {"a text starting with * and no such anchor",
       "knowledge:\n  questions:\n    q1:\n      q: One?\n    q2:\n"
       "      q: *C atomic number?\n",
       "PATH: yaml: unknown anchor 'C' referenced\n"
       "PATH:6: the text of q starts with *, which YAML reads as a reference "
       "to an anchor &C that the deck does not have: put it in quotes, as in "
       "q: '*C atomic number?'"},
      {"a text starting with | or >",
       "knowledge:\n  questions:\n    q1:\n      q: |pipe or > arrow?\n",
       "PATH: yaml: line 4: did not find expected comment or line break\n"
       "PATH:4: the text of q starts with |, which YAML keeps for itself "
       "there: put it in quotes, as in q: '|pipe or > arrow?'"},
      {"a top-level key indented",
       "knowledge:\n  questions: {}\n  answers: {}\n users: {}\n",
       "PATH: yaml: line 4: did not find expected key\n"
       "PATH:4: this line is indented by 1 space, and knowledge:, of the same "
       "mapping, by 0 further up: indent it by 0 spaces"},
      {"a layout slip no hint can place: the likely line, and what to look "
       "for",
       "knowledge:\n  questions: {}\n  answers: {}\nusers:\n  ana:\n"
       "    history:\n      q1:\n      -a: x\n        ts: 1\n",
       "PATH: yaml: line 9: mapping values are not allowed in this context\n"
       "PATH:9: the reading stopped on this line, and the slip is most likely "
       "on it or on the line before: look there for a key indented otherwise "
       "than the keys beside it, a colon and a space after each key, and a "
       "dash and a space before each list item"},
      {"no hint where no common mistake shows",
       "users: {}\ncadence: []\nknowledge: [\n",
       "PATH: yaml: line 4: did not find expected node content"},
  };
  for (const Case& c : cases) {
    // The checks in this loop do not end the test, so one run reports each failing case, and this
    // name tells them apart.
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The directory differs from case to case, so the path can only be put into the expected text
    // after this.
    std::string path = dir.write("deck.yaml", c.deck);
    // W=1 asks for the store to be written back, which makes the last check below worth having.
    // With empty input, a deck that opened against expectation would end the run and not leave it
    // waiting.
    RunResult r = runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}}, "");
    // The path stands in the failure's line and again in front of each hint, so all occurrences
    // are replaced.
    std::string err = replaceAll(c.err, "PATH", path);
    EXPECT_EQ(r.status, 2);
    // An equality and not a search: one hint too many, or a hint in a case that expects none,
    // fails here.
    EXPECT_EQ(r.err, "recall: " + err + "\n");
    // The run stops before the dialogue begins, so no question may appear.
    EXPECT_EQ(r.out, "");
    // A deck that could not be read is left as it was, even with W=1. The comparison also fails if
    // the file is gone.
    EXPECT_EQ(slurp(path), c.deck);
  }
}

// A deck of another make than the example deck: flow lists and mappings,
// answers and history, quotes and brackets on later lines.
const char kOwnDeck[] = R"(knowledge:
  questions:
    rivers:
      q: Which river flows through Budapest?
      clues:
      - It also flows through Vienna.
      tags: [geo, "europe"]
    chem:
      q: "What is the symbol of sodium?"
      clues: ['From the Latin name', 'Two letters']
      tags: [chem]
    fr1:
      q: 'Translate: the cat'
      tags: [french]
  answers:
    a1: {q: rivers, a: "the Danube", ts: 1700000000000000000, author: ben}
    a2:
      q: chem
      a: 'Na'
      ts: 1700000100000000000
      author: ben
users:
  ben:
    tags:
      assignments: [geo, chem, french]
    history:
      rivers:
      - a: a1
        ts: 1700000000000000000
        pass: true
      chem:
      - {a: a2, ts: 1700000100000000000, pass: false}
cadence: ['1d', 3d, 1w]
)";

// Everyday slips of a hand edit, each pointed at the line where it is made
// (the parser gives up on a later line for most), in the example deck and in
// a deck of another make.
TEST(HintsTest, PointsEachEverydaySlipAtItsOwnLine) {
  // A slip is an edit to whole lines that both decks contain word for word. The test makes the
  // edit, works out by itself which line it changed, and expects the hint there.
  struct Slip {
    const char* name;
    // One or more lines joined by newlines, without one at the end. They must occur exactly once
    // in each deck and not at its very top, since the search needs a newline in front of them.
    // Changing these lines in the example deck therefore breaks this test.
    const char* before;  // lines of both decks
    // It may have another length, and even another number of lines, than before. Lines that are
    // only there to find the place are repeated unchanged.
    const char* after;   // the lines as the slip leaves them
    // It carries no line number, because the same slip falls on different lines in the two decks.
    // It must be the full text up to the end of its line.
    const char* hint;    // at the first line changed: after "PATH:LINE: "
  };
  // The numbers in the hints come from the layout that both decks share: the fields of a question
  // are indented by 6, questions: and answers: by 2, and list items stand at the indentation of
  // their key. A deck laid out otherwise would need other hints. The key clues: is given together
  // with the item below it, so that the pair is found once even if the key stands in other
  // questions too.
  const Slip slips[] = {
      {"a field one space less", "      q: Which river flows through Budapest?",
       "     q: Which river flows through Budapest?",
       "this line is indented by 5 spaces, and q: by 6 in the rest of the "
       "deck: indent it by 6 spaces"},
      {"a field one space more", "      q: Which river flows through Budapest?",
       "       q: Which river flows through Budapest?",
       "this line is indented by 7 spaces, and q: by 6 in the rest of the "
       "deck: indent it by 6 spaces"},
      {"a key one space less",
       "      clues:\n      - It also flows through Vienna.",
       "     clues:\n      - It also flows through Vienna.",
       "this line is indented by 5 spaces, and clues: by 6 in the rest of "
       "the deck: indent it by 6 spaces"},
      {"a key one space more",
       "      clues:\n      - It also flows through Vienna.",
       "       clues:\n      - It also flows through Vienna.",
       "this line is indented by 7 spaces, and clues: by 6 in the rest of "
       "the deck: indent it by 6 spaces"},
      {"clues: dedented to the question's level",
       "      clues:\n      - It also flows through Vienna.",
       "    clues:\n      - It also flows through Vienna.",
       "this line is indented by 4 spaces, and clues: by 6 in the rest of "
       "the deck: indent it by 6 spaces"},
      {"a key two spaces more",
       "      clues:\n      - It also flows through Vienna.",
       "        clues:\n      - It also flows through Vienna.",
       "this line is indented by 8 spaces, and clues: by 6 in the rest of "
       "the deck: indent it by 6 spaces"},
      {"a list item written -It", "      - It also flows through Vienna.",
       "      -It also flows through Vienna.",
       "this list item has no space after its dash: write - It also flows "
       "through Vienna."},
      {"a list item without its dash", "      - It also flows through Vienna.",
       "      It also flows through Vienna.",
       "this line is not an item of clues: start it with a dash, as in - It "
       "also flows through Vienna."},
      {"a list item one space less", "      - It also flows through Vienna.",
       "     - It also flows through Vienna.",
       "this item of clues is indented by 5 spaces, and the items of clues "
       "elsewhere stand at the indentation of their key: indent it by 6 "
       "spaces"},
      {"a list item under the wrong key",
       "      - It also flows through Vienna.",
       "    - It also flows through Vienna.",
       "this item of clues is indented by 4 spaces, and the items of clues "
       "elsewhere stand at the indentation of their key: indent it by 6 "
       "spaces"},
      {"a key without its colon",
       "      q: Which river flows through Budapest?",
       "      q Which river flows through Budapest?",
       "the key q has no colon after it: write q: Which river flows through "
       "Budapest?"},
      {"a key without the space after its colon",
       "      q: Which river flows through Budapest?",
       "      q:Which river flows through Budapest?",
       "the key q has no space after its colon: write q: Which river flows "
       "through Budapest?"},
      {"a single quote never closed, later quotes in the deck",
       "      q: Which river flows through Budapest?",
       "      q: 'Which river flows through Budapest?",
       "the ' opened on this line is never closed: end the text with ' (a ' "
       "inside it is written '')"},
      {"a double quote never closed, later quotes in the deck",
       "      q: Which river flows through Budapest?",
       "      q: \"Which river flows through Budapest?",
       "the \" opened on this line is never closed: end the text with \""},
      {"a text starting with [", "      q: Which river flows through Budapest?",
       "      q: [draft] Which river flows through Budapest?",
       "the text of q starts with [, which YAML reads as the start of a "
       "list: put the text in quotes, as in q: '[draft] Which river flows "
       "through Budapest?'"},
      {"a text starting with {", "      q: Which river flows through Budapest?",
       "      q: {draft} Which river flows through Budapest?",
       "the text of q starts with {, which YAML reads as the start of a "
       "mapping: put the text in quotes, as in q: '{draft} Which river flows "
       "through Budapest?'"},
      {"a no-break space in the indentation",
       "      q: Which river flows through Budapest?",
       "    \u00A0 q: Which river flows through Budapest?",
       "the indentation of this line holds U+00A0, a no-break space, which "
       "YAML takes for text, not for room: replace it with plain spaces"},
      {"a zero-width space in the indentation",
       "      clues:\n      - It also flows through Vienna.",
       "   \u200B   clues:\n      - It also flows through Vienna.",
       "the indentation of this line holds U+200B, a zero-width space, which "
       "YAML takes for text, not for room: replace it with plain spaces"},
      {"a no-break space just before the key",
       "      q: Which river flows through Budapest?",
       "      \u00A0q: Which river flows through Budapest?",
       "unknown key \"\u00A0q\" in a question, ignored with its value: it "
       "holds U+00A0, a no-break space, which shows as a space or as nothing "
       "but is text to YAML: retype the key as \"q\""},
      {"a tab in the indentation",
       "      clues:\n      - It also flows through Vienna.",
       "\t    clues:\n      - It also flows through Vienna.",
       "this line is indented with a tab: YAML indents with spaces only"},
      {"the first key of a mapping one space less, its sibling far below",
       "  questions:", " questions:",
       "this line is indented by 1 space, and answers:, of the same mapping, "
       "by 2 further down: indent it by 2 spaces"},
      {"the first key of a mapping one space more, its sibling far below",
       "  questions:", "   questions:",
       "this line is indented by 3 spaces, and answers:, of the same "
       "mapping, by 2 further down: indent it by 2 spaces"},
      {"a no-break space before the first key of a mapping",
       "  questions:", " \u00A0questions:",
       "the indentation of this line holds U+00A0, a no-break space, which "
       "YAML takes for text, not for room: replace it with plain spaces"},
      {"the key the reading stopped on one space less than the first",
       "  answers:", " answers:",
       "this line is indented by 1 space, and questions:, of the same "
       "mapping, by 2 further up: indent it by 2 spaces"},
      {"a list in brackets never closed",
       "      clues:\n      - It also flows through Vienna.",
       "      clues: [It also flows through Vienna.\n      - It also flows "
       "through Vienna.",
       "the [ opened on this line is never closed: end the list with ]"},
      {"a mapping in braces never closed",
       "      clues:\n      - It also flows through Vienna.",
       "      clues: {first: It also flows\n      - It also flows through "
       "Vienna.",
       "the { opened on this line is never closed: end the mapping with }"},
  };
  // tests/data sits two levels below the top of the repository.
  const std::filesystem::path top =
      std::filesystem::path(testDataDir()).parent_path().parent_path();
  // It is read once, before the loops; each slip is then made in a fresh copy, so that slips do
  // not add up.
  const std::optional<std::string> example =
      slurp((top / "examples/deck.yaml").string());
  // Fatal, since the deck is dereferenced in the next line.
  ASSERT_TRUE(example);
  // The same slips are tried in two decks, so that a hint cannot depend on the wording or the make
  // of one of them. The second has lists in brackets, mappings in braces and quotes further down,
  // which is where the parser may run on to after a slip and stop on a later line.
  for (const std::string& deck : {*example, std::string(kOwnDeck)}) {
    for (const Slip& s : slips) {
      // The slip's name alone would not tell which of the two runs failed, so the deck is added.
      SCOPED_TRACE(std::string(s.name) +
                   (deck == kOwnDeck ? ", own deck" : ", example deck"));
      // The newlines on both sides make this a match of whole lines: "  answers:" does not match a
      // line that goes on after the colon. The position found is that of the newline in front,
      // hence the at + 1 further down.
      const std::size_t at = deck.find(std::string("\n") + s.before + "\n");
      // If the lines are not in the deck, the replacement below would start from a position that
      // does not exist, so the test stops here.
      ASSERT_NE(at, std::string::npos);
      // A second occurrence would leave it open which line the hint should name.
      ASSERT_EQ(count(deck, std::string("\n") + s.before + "\n"), 1);
      const std::string_view before = s.before, after = s.after;
      // This is the length of the part that before and after share at their start. The form with
      // both ends given stops at the shorter text, which matters because many slips shorten the
      // line. For "      - It" turned into "      -It" it is 7: six spaces and the dash.
      const std::size_t same = std::mismatch(before.begin(), before.end(),
                                             after.begin(), after.end())
                                   .first -
                               before.begin();
      const int line =
          1 + static_cast<int>(
                  std::count(deck.begin(), deck.begin() + at + 1 + same, '\n'));
      std::string slipped = deck;
      // Only the lines themselves are replaced; the newlines around them stay, so the rest of the
      // deck keeps its layout.
      slipped.replace(at + 1, before.size(), after);
      TempDir dir;
      const std::string path = dir.write("deck.yaml", slipped);
      // With --check the deck is examined without a dialogue, so neither a user nor input is
      // given.
      RunResult r = runRecall({{"DB", path}}, "", {"--check"});
      // Even a slip that still leaves readable YAML must show in the status: with a no-break space
      // just before q the key is merely unknown and ignored, yet the check may not end with 0.
      EXPECT_NE(r.status, 0);
      // The newline at the end makes sure that the hint stops where the table says, with nothing
      // added to it.
      const std::string expected =
          path + ":" + std::to_string(line) + ": " + s.hint + "\n";
      // This is a search and not an equality, unlike in the test above: the parser's own message
      // and further findings may stand around the hint. Both streams are searched, so the test
      // does not settle which of them carries it.
      EXPECT_NE((r.err + r.out).find(expected), std::string::npos)
          << "expected " << expected << "got " << r.err << r.out;
    }
  }
}

}  // namespace
