// A deck in a git work tree: the merge git left unresolved, settled by
// recall, and whether this clone merges decks with recall at all.
#pragma once

#include <cstdio>
#include <string>

#include "result.h"

// recall --merge PATH: in a git work tree where PATH is unmerged (git's
// merge stopped on it, after its own line merge when the clone has no merge
// driver for decks), takes git's versions of it from the index (stage 1,
// the base, when there is one; 2, ours; 3, theirs), merges them as the merge
// driver does, and writes the result to PATH, with the conflicts marked as
// the driver marks them. Then says on err what is left to do: git add PATH,
// after settling the conflicts when there are some.
//
// Returns whether the merge was clean. Fails, PATH unchanged, when git
// cannot be run, PATH is in no work tree or git holds no unresolved merge
// of it (each saying so), one side removed it, or the merge fails as the
// driver's does.
Result<bool> MergeUnmerged(const std::string& path, std::FILE* err = stderr);

// When the deck at path is in a git work tree whose attributes merge it
// with recall (merge=recall) while this clone has no merge.recall.driver,
// writes to err a note saying so, with the command that sets it. Says
// nothing otherwise, nor when git cannot be run.
void NoteUnsetDriver(const std::string& path, std::FILE* err = stderr);
