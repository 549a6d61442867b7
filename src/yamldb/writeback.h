#pragma once

#include <span>
#include <string>
#include <string_view>

#include "result.h"

// Replaces the file at path by doc, keeping the previous file as path.bak.
// The new file takes the previous file's permission bits, and its owner and
// group where the system allows (always as root). A path that is a symbolic
// link is followed: the file it leads to is replaced and its ".bak" file is
// made beside it, and failures name that file's path. doc goes to a new file in the same directory first and is flushed to
// disk; only then is the old file moved aside, in a way that leaves path
// holding either the complete old or the complete new document at every
// instant, also across a crash or a power loss.
// Fails with "rename PATH PATH.bak: reason" when the old file cannot be moved
// aside, or "open|write|close PATH: reason" when the new file cannot be
// created, written (flushing included) or closed; on failure the file at path
// is as it was and no new file is left behind.
Result<> writeBack(const std::string& path, std::string_view doc);
// The same with the document in pieces, written one after the other.
Result<> writeBack(const std::string& path,
                   std::span<const std::string_view> doc);

// Replaces the file at path by doc in one step, keeping no ".bak" file: doc
// goes to a new file beside it, flushed to disk and then renamed over path,
// so that path holds the complete old or new document at every instant.
// Bits, owner and links as for writeBack. Fails with "open|write|close PATH:
// reason", or "rename TEMPORARY PATH: reason"; path is then as it was.
Result<> replaceFile(const std::string& path, std::string_view doc);

// Where the document at path really lives: path itself, or the file its
// chain of symbolic links leads to (a relative link read from the link's
// own directory). A link that cannot be read ends the chain there.
std::string followLinks(const std::string& path);

// How the old file is moved aside. writeBack starts with `exchange` and falls
// back along the list when the file system lacks what a way needs:
//   exchange  swaps the new file and the old one in one step, then renames the
//             old one to path.bak;
//   link      hard-links the old file to path.bak, then renames the new file
//             over path;
//   copy      copies the old file to path.bak, then renames the new file over
//             path.
enum class asideWay { exchange, link, copy };

// writeBack, starting from the way first (so each way can be tried).
Result<> writeBackFrom(const std::string& path, std::string_view doc,
                       asideWay first);
Result<> writeBackFrom(const std::string& path,
                       std::span<const std::string_view> doc, asideWay first);
