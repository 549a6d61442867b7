// The deck's file: where it lives on disk, which symbolic links on the way
// to it are followed, the names recall puts beside it, and the one verdict
// on whether a new file may be put in its place. The opening of a review
// with W, the write-back's looks at the file just before the swap, and
// --merge all ask here, so that they refuse the same decks for the same
// reasons; writeback.cc does the replacing itself.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "result.h"
#include "yamldb/read.h"

// The directory part of path, with its "/"; empty for a bare file name.
std::string dirPrefix(const std::string& path);

// Where the document at path really lives: path itself, or the file its
// chain of symbolic links leads to (a relative link read from the link's
// own directory). A link that cannot be read ends the chain there, and so
// does a link not to be followed (see deckPlaceOf), which is returned.
std::string followLinks(const std::string& path);

// Where a deck lives: the file its path leads to and the directory that
// holds it, as they were when the deck was opened.
struct DeckPlace {
  std::string file;  // the path after its symbolic links
  std::uint64_t dirDev = 0, dirIno = 0;
  friend bool operator==(const DeckPlace&, const DeckPlace&) = default;
};

// The place of the deck at path now. A symbolic link, at the last name or
// at any directory on the way (and on the way its target takes), is
// followed unless it sits in a directory that everyone may write to and
// that has the sticky bit, and belongs neither to the user running recall
// nor to the directory's owner: someone else may have put it there to lead
// anywhere. Fails then with "open LINK: not following the symbolic link:
// ...".
Result<DeckPlace> deckPlaceOf(const std::string& path);

// What to add to the failure to open the deck at place when it is missing
// but its ".bak" file is there (removed by hand, or a write-back stopped in
// the instant its deck stood aside): " (FILE.bak, the deck before the
// latest write-back, is there: mv FILE.bak FILE puts it back)"; empty
// otherwise.
std::string missingDeckHint(const DeckPlace& place);

// The temporary files recall puts beside a deck, named
// ".recall-BOOT-NS-PID-N.tmp": BOOT this machine's boot id, NS the inode of
// its PID namespace, PID the process's, N a counter. A new document gets
// its own inode INO in its name as soon as it is made,
// ".recall-BOOT-NS-PID-N-INO.tmp", so that should the run die after
// swapping it in, the file left under that name is known for the previous
// deck. A name so made on another machine or in another container never
// looks like one of a dead process here. The form of earlier versions,
// ".recall-PID-N.tmp", is still known.

// prefix + ".recall-BOOT-NS-PID-": the start of this process's temporary
// names in the directory prefix; N and ".tmp" follow.
std::string temporaryStem(const std::string& prefix);

// The name of the new document made under name (a temporary name without
// an inode), once its inode ino is known.
std::string withInode(const std::string& name, std::uint64_t ino);

// Whether name, a name in a directory, is the temporary name of a
// write-back of a recall process no longer alive: on this machine and in
// this PID namespace for a name of the present form, for the earlier form
// by its PID alone.
bool isDeadTemporary(std::string_view name);

// Tidies what write-backs of dead processes left beside the deck at file:
// each regular file of the user running recall under such a name (not a
// symbolic link, nor anything else) is removed, but for the previous deck
// that a write-back swapped out and did not live to rename: that becomes
// the deck's ".bak" file. Failures are passed over; what stays is left.
void tidyLeftovers(const std::string& file);

// How many names the regular file at file, of status st, has, not counting
// its own ".bak" name or a dead run's temporary name beside it: a
// write-back stopped half-way by a crash may leave those.
std::uint64_t otherLinks(const std::string& file, const struct stat& st);

// The message of a write-back that leaves the deck alone: what happened,
// then ", so it is left as it is". Where this run's answers are instead is
// for the review to say, which knows where its log went.
std::string leftAlone(const std::string& what);

// Why a deck with links hard links must not be written back: "the deck has
// N hard links (...), and a write-back would part them: ...".
std::string partedLinks(std::uint64_t links);

// What is about to put a new file in the deck's place, for the words of a
// refusal.
enum class KeptFor : std::uint8_t {
  review,   // a review with W set, at the opening (the first places shown)
  command,  // a command that changes the deck (--undo, --add, --import),
            // at the opening
  merge,    // a merge, whose result is written over it
  changed,  // the write-back, which found it changed since the opening
};

// What the verdict looks at of a deck file.
struct DeckFacts {
  mode_t mode = S_IFREG;    // the kind of file (st_mode)
  std::uint64_t links = 1;  // its names, as otherLinks counts them
  // What a reading of it noted; nothing is looked at for nullptr.
  const std::vector<ReadNote>* notes = nullptr;
};

// The facts of the file at file, of status st, with notes.
DeckFacts deckFacts(const std::string& file, const struct stat& st,
                    const std::vector<ReadNote>* notes = nullptr);

// The verdict: succeeds when a new file may be put in the place of the deck
// named path, of facts f. It may not when it is no regular file, when it
// has several hard links (the other names would keep the old deck), or
// when notes hold something the new file would drop. Fails then with the
// whole message, worded for who asks:
//   review   "PATH: not opened for writing back (W is set): ...", the
//            notes' first places listed;
//   command  "PATH: not changed: ...", the notes' first places listed;
//   merge    "PATH: not merged: ...";
//   changed  "PATH now ..., so it is left as it is (...)" as leftAlone
//            words it, or for the notes "PATH changed during the run and
//            now holds what a write-back would drop, ...:" and the list.
// A file that is no regular file fails with "open PATH: is ..., not a
// regular file" but for changed.
Result<> mayWrite(const std::string& path, const DeckFacts& f, KeptFor who);

// The cadence of a deck recall makes: 1d, 3d, 1w, 1w2d, 2w, 4w, 8w.
std::vector<duration> builtInCadence();

// Makes a new deck at path holding no questions and no users, with the
// built-in cadence: only when no file of that name is there, never over
// one that appeared meanwhile (the file is created exclusively). The deck
// is on disk, flushed, when this returns. Fails with "open PATH: reason"
// ("file exists" for a name taken meanwhile), or "write|close PATH:
// reason", and then leaves no file behind.
Result<> createEmptyDeck(const std::string& path);
