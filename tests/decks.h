// The decks, and the dialogue's prompts, that several end-to-end tests
// share: one copy of each.
#pragma once

// Two questions due at once for ana, never answered: q1 "Two plus two?" and
// q2 "Three times three?", both tagged math. Not in the written form, so a
// deck written back never equals it.
inline constexpr char kTwoDue[] = R"(knowledge:
  questions:
    q1: {q: Two plus two?, clues: [], tags: [math]}
    q2: {q: Three times three?, clues: [], tags: [math]}
  answers: {}
users:
  ana:
    tags: {assignments: [math]}
cadence: [1d]
)";

// One question due for ana, never tried: q1 "One?", tagged t.
inline constexpr char kOneDue[] =
    "knowledge:\n  questions:\n    q1: {q: One?, tags: [t]}\nusers:\n  ana:\n"
    "    tags: {assignments: [t]}\ncadence: [1d]\n";

// What the dialogue writes before a question's text, and after the response.
inline constexpr char kQuestion[] = "> Q: ";
inline constexpr char kPassPrompt[] = "> Did you pass this time? [Yns]\n";
