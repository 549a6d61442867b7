// Hints on mending a deck that cannot be read: for document errors, values
// of the wrong kind and refused cadence steps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ParseContext;
enum class ValueKind : std::uint8_t;

// A line for a person to act on after a reading failure: at the line (from
// 1) where the mistake most likely is, how to mend it ("clues must be a list
// of texts"). Hints add to the failure's text, which stays as it is.
struct ReadHint {
  std::uint32_t line = 0;
  std::string text;
};

// Hints for a document error: failure is its text ("yaml: line N: ..."),
// context what the parser was reading, text the document. Recognises a tab
// in the indentation, a plain text holding ": " or starting with a
// character YAML keeps for itself (a * naming no anchor too), a quote opened
// and never closed (at the line where it opens), a bracket or brace never
// closed, a quote inside a quoted text, and bytes that are not UTF-8 text; and,
// read from the lines before the one the parser gave up on, the slip where it
// was made: a quote never closed though a later one is, a text starting with a
// list or mapping, a character that only looks like a space in the indentation,
// a line neither key nor item among keys (the colon or the dash left out, or
// the space after it), and a key or item indented otherwise than the others
// of its kind in the deck; and, however far above, the first key of a
// mapping indented otherwise than a later one of it, or a key dedented out
// of its mapping before a later one.
// Empty when none of these is plainly the cause.
std::vector<ReadHint> syntaxHints(std::string_view text,
                                  std::string_view failure,
                                  const ParseContext& context);

// A key that holds a character which shows as a space or as nothing but is
// text to YAML (U+00A0, U+200B, ...), as pasted into an indentation: what
// to do about it ("it holds U+00A0, a no-break space, ...: retype the key as
// \"q\""), or empty when it holds none.
std::string invisibleInKey(std::string_view key);

// A value of the wrong kind as the reader found it, for a hint on how to
// mend it.
struct WrongValue {
  ValueKind expected;                  // what its place takes
  const char* got = "a single value";  // or "a list", "a mapping"
  // Where it stands. Not known once the memory of the text has been given
  // back behind the reading; then it is only "this value".
  bool placeKnown = false;
  std::string field;  // the key it stands under, printable
  bool item = false;  // an item of a list under field
  bool key = false;   // the key of a mapping's entry
  // A mapping of one plain key and value on one line, where a text belongs:
  // the text it most likely was ("Hint: it is B"), and how an example of
  // it leads ("FIELD: ", "- " or nothing). Empty otherwise.
  std::string meant, lead;
  // The key of the value is a field of the record expected (as tags: for
  // a question): a field of the record above, dedented to where the
  // record's identifiers stand.
  bool dedentedField = false;
};

// How to mend a value of the wrong kind ("clues must be a list of texts, as
// in clues: [first clue, second clue]").
std::string wrongKindHint(const WrongValue& w);

// How to mend a cadence step that its reading refused: one too long to
// count (tooLong), or not of the form.
std::string refusedStepHint(std::string_view step, bool tooLong);

// The marker lines a version control merge leaves around the two (or,
// with the base, three) versions of a conflict: seven '<', '|', '=' or '>'
// at the start of a line, the end of the line or a space and a label after
// them (nothing after the '=' ones).
enum class ConflictMarker { none, ours, base, between, theirs };
ConflictMarker conflictMarkerOf(std::string_view line);

// The regions of text between the marker lines of a conflict, by line
// (from 1): from its "<<<<<<<" line to its ">>>>>>>" line, last 0 when
// none follows before the next "<<<<<<<" or the end. Any other marker line
// outside a region is a region of its own line, stray.
struct ConflictRegion {
  std::uint32_t first = 0, last = 0;
  bool stray = false;
  // Its marker lines are git's own, as its line merge leaves them (labels
  // such as HEAD or a branch's name), not those recall --merge
  // writes ("<<<<<<< ours", "=======", ">>>>>>> theirs").
  bool git = false;
};
std::vector<ConflictRegion> conflictRegions(std::string_view text);

// The offset of the first line of text that is a conflict's marker line, or
// npos. Looks at the start of each line only, sixteen bytes at a time, for
// a whole deck at each opening.
std::size_t firstConflictMarker(std::string_view text);

// How to settle the conflict between marker lines, for the hint at the
// first and for recall --check at each.
extern const char kSettleConflict[];

// How to settle the conflict of git's own line merge: not by hand, which
// keeps one side's answers only, but by recall --merge PATH (shown: the
// deck's path as the messages show it).
std::string settleGitConflict(std::string_view shown);

// The one hint on a deck that holds a conflict's marker lines (text holds
// one; shown: its path as the messages show it), at the first of them: how
// to settle it, by hand for recall's markers or by recall --merge for git's.
ReadHint conflictHint(std::string_view text, std::string_view shown);

// The hints for a reading failure, given those of its syntax: when text
// holds a conflict's marker lines, the one hint that says so, at the first
// of them (the syntax's hints then only guess at what the markers broke);
// otherwise syntax.
std::vector<ReadHint> withConflictHint(std::string_view text,
                                       std::vector<ReadHint> syntax);
