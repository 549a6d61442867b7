// recall --merge: the command, its arguments and messages, around the
// merge of decks (yamldb/merge.h).

#include "main/merge.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interrupt.h"
#include "printable.h"
#include "yamldb/lock.h"
#include "yamldb/merge.h"
#include "yamldb/writeback.h"
#include "yamldb/yamldb.h"

namespace {

// text with path, where it starts a line or follows the name of a file
// operation, shown as name instead.
std::string renamed(const std::string& text, const std::string& path,
                    const std::string& name) {
  if (path == name) return text;
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    std::string_view line(text.data() + at, end - at);
    for (std::string_view op : {"", "open ", "read "})
      if (line.starts_with(std::string(op) + path + ":") ||
          line.starts_with(std::string(op) + path + " ")) {
        out += op;
        out += name;
        line.remove_prefix(op.size() + path.size());
        break;
      }
    out += line;
    at = end;
  }
  return out;
}

// What a merge does with a version of the deck it reads.
enum class SideUse : std::uint8_t {
  base,     // read only
  theirs,   // read, and all of it goes into the written result
  written,  // OURS: read, all of it kept, and the result put in its place
};

// A version of the deck read from path, as a review reads its deck, and
// shown in messages as name. What the verdict on writing a deck refuses
// fails: for theirs, what the written result would drop from it; for OURS,
// the file itself too, as a review with W would refuse it.
Result<MergeSide> load(const std::string& path, const std::string& name,
                       SideUse use) {
  // A deck in the written form, as git's merges nearly always hand over, is
  // mapped rather than read, and holds nothing a reading would note.
  if (std::optional<MergeSide> mapped =
          mapWrittenDeck(path, use != SideUse::base)) {
    if (use != SideUse::base) {
      const std::vector<ReadNote> none;
      const DeckFacts facts{S_IFREG,
                            use == SideUse::written ? mapped->links : 1, &none};
      if (Result<> may = mayWrite(name, facts, KeptFor::merge); !may)
        return fail(may.error());
    }
    mapped->path = printable(name);
    return std::move(*mapped);
  }
  MergeSide s;
  s.path = printable(name);  // as the messages name it
  std::vector<ReadNote> notes;
  Result<std::unique_ptr<yamlDB>> db =
      yamlDB::open(path, {.extras = {.notes = &notes}});
  // The opening's messages name the path escaped.
  if (!db)
    return fail(renamed(db.error().text, printable(path), printable(name)));
  if (use != SideUse::base) {
    const DeckFacts facts{
        S_IFREG, use == SideUse::written ? (*db)->hardLinks() : 1, &notes};
    if (Result<> may = mayWrite(name, facts, KeptFor::merge); !may)
      return fail(may.error());
  }
  s.c = (*db)->takeContents();
  return s;
}

}  // namespace

Result<bool> Merge(const std::optional<std::string>& base,
                   const std::string& ours, const std::string& theirs,
                   const std::optional<std::string>& shownAs, std::FILE* err) {
  // Held from reading OURS to writing it, so that a review writing the same
  // deck back waits, or is waited for.
  Result<StoreLock> lock = StoreLock::take(followLinks(ours));
  if (!lock) return fail(lock.error());
  // What merges and write-backs that did not live to finish left beside it.
  tidyLeftovers(followLinks(ours));
  const std::string name = shownAs.value_or(ours);
  // The versions read are kept until the program ends rather than taken
  // apart at the end of the merge: freeing their millions of records one by
  // one costs more than the merge's own walk through them.
  struct Versions {
    std::optional<MergeSide> base, ours, theirs;
  };
  [[maybe_unused]] static Versions* volatile kept = nullptr;
  if (kept == nullptr) kept = new Versions;
  *kept = {};
  std::optional<MergeSide>& b = kept->base;
  if (base) {
    Result<MergeSide> read =
        load(*base, shownAs ? name + " (base)" : *base, SideUse::base);
    if (!read) return fail(read.error());
    b = std::move(*read);
  }
  Result<MergeSide> read = load(ours, name, SideUse::written);
  if (!read) return fail(read.error());
  MergeSide* o = &kept->ours.emplace(std::move(*read));
  read = load(theirs, shownAs ? name + " (theirs)" : theirs, SideUse::theirs);
  if (!read) return fail(read.error());
  MergeSide* t = &kept->theirs.emplace(std::move(*read));

  // The conflict lines name the deck as every message does, escaped.
  const std::string shown = printable(name);
  MergedDeck merged = mergeDecks(b ? &*b : nullptr, *o, *t, shown);
  if (interruptPending() != 0)
    return fail("the merge into " + printable(name) +
                " was interrupted, so it is left as it is");
  Result<> written = replaceFile(ours, merged.pieces, merged.written);
  if (!written) {
    // The failure names OURS (escaped), and the temporary file beside it.
    std::string text = written.error().text;
    const std::string oursShown = printable(ours);
    if (shownAs)
      for (std::size_t at = 0;
           (at = text.find(oursShown, at)) != std::string::npos;
           at += shown.size())
        text.replace(at, oursShown.size(), shown);
    return fail(text);
  }
  if (merged.conflicts.empty()) return true;
  for (const std::string& c : merged.conflicts)
    std::fprintf(err, "%s\n", c.c_str());
  std::fflush(err);
  return false;
}
