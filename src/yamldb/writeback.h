// Replacing the store file by the new document without ever leaving it
// half written, and the checks and merge around it when the deck changed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "yamldb/deck_file.h"
#include "yamldb/stamp.h"

// Replaces the file at path by doc in one step, keeping no ".bak" file: doc
// goes to a new file beside it, flushed to disk and then renamed over path,
// so that path holds the complete old or new document at every instant.
// Bits, owner and links as for writeBackMerging. Fails with "open|write|close
// PATH: reason", or "rename TEMPORARY PATH: reason", or, when an interrupt
// (see interrupt.h) came during the call, "the writing of PATH was
// interrupted, so it is left as it is"; path is then as it was, and no new
// file is left.
Result<> replaceFile(const std::string& path, std::string_view doc);
// Told of each stretch of a document's bytes once it is written.
using WrittenFn = std::function<void(std::string_view)>;
// The same with the document in pieces, written one after the other;
// written, when given, is told of each few megabytes written.
Result<> replaceFile(const std::string& path,
                     std::span<const std::string_view> doc,
                     const WrittenFn& written = {});

// Makes the document for a deck found changed, from its bytes (at rest) and
// status: what this run adds, merged into it. The pieces must stay valid
// until the next call or the end of the write-back.
using RemergeFn = std::function<Result<std::vector<std::string_view>>(
    std::string text, const struct stat& st)>;

// Replaces the deck known as deckName, living at place, by doc, keeping the
// previous file as its ".bak"; the caller holds the deck's lock. read is
// what the deck was when doc was made from it. Temporary files that runs no
// longer alive left beside the deck are removed first.
//
// The new file takes the previous file's permission bits, and its owner and
// group where the system allows (always as root); failures name the file
// that place holds, the path after its symbolic links. doc goes to a new
// file in the same directory first and is flushed to disk; only then is the
// old file moved aside (swapped with the new one in one step, or else
// renamed or copied to the ".bak" name, as the file system allows), in a
// way that leaves the deck holding either the complete old or the complete
// new document, also across a crash or a power loss; but where the file
// system has hard links and no exchange, the deck's name is missing for the
// instant between the rename and the link that puts the new file in, and
// without either a save can be lost in the instant before the last rename
// (see writeback.cc).
//
// The file swapped out must be read's very file and bytes. A deck found
// changed is read once it has come to rest (its status and bytes the same
// over a while, its last change not recent), and doc is made anew from it
// by remerge (without remerge the write-back fails); it is looked at again
// just before the swap, and should the file swapped out be another than the
// one merged into, the swap is undone and the merging done again. Fails
// without touching the deck when that does not settle within ten seconds,
// when an interrupt came, when the deck's name is now a symbolic link,
// another kind of file or one with several hard links, or its directory
// another one ("SHOWN ..., so it is left as it is").
// Fails with "rename PATH PATH.bak: reason" when the old
// file cannot be moved aside, or "open|write|close PATH: reason" when the
// new file cannot be created, written (flushing included) or closed; on
// failure the deck is as it was and no new file is left behind.
Result<> writeBackMerging(const std::string& deckName, const DeckPlace& place,
                          const FileStamp& read,
                          std::vector<std::string_view> doc,
                          const RemergeFn& remerge);

// --- For the tests only: the ways of moving the old file aside one by
// one, shorter waits, and the write-back of a file as it is now. ---
namespace writebackDetail {

// How the old file is moved aside. The write-back starts with `exchange`
// and falls back along the list when the file system lacks what a way
// needs:
//   exchange  swaps the new file and the old one in one step, then renames
//             the old one to path.bak;
//   link      renames the old file to path.bak, then hard-links the new
//             file to path;
//   copy      copies the old file to path.bak, then renames the new file
//             over path.
enum class AsideWay { exchange, link, copy };

// How long the write-back waits for a deck that someone else is saving.
struct Settling {
  int intervalMs = 250;  // status and bytes stay the same this long,
  int recentMs = 1000;   // and the last change is older than this;
  int giveUpMs = 10000;  // otherwise the write-back gives up after this
};

// writeBackMerging, starting from the way first and waiting as timing says.
Result<> writeBackMerging(const std::string& deckName, const DeckPlace& place,
                          const FileStamp& read,
                          std::vector<std::string_view> doc,
                          const RemergeFn& remerge, AsideWay first,
                          const Settling& timing);

// Replaces the file at path by doc as writeBackMerging does, starting from
// the way first (so each way can be tried); the file at path is taken as it
// is at the call, and none is merged into. A path that is a symbolic link is
// followed: the file it leads to is replaced and its ".bak" file is made
// beside it.
Result<> writeBackFrom(const std::string& path, std::string_view doc,
                       AsideWay first);
// The same with the document in pieces, written one after the other.
Result<> writeBackFrom(const std::string& path,
                       std::span<const std::string_view> doc, AsideWay first);
// writeBackFrom, starting from `exchange`.
Result<> writeBack(const std::string& path, std::string_view doc);
Result<> writeBack(const std::string& path,
                   std::span<const std::string_view> doc);

}  // namespace writebackDetail
