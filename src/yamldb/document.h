// The document of a store: what it writes for its contents, kept between
// calls so that the dump and the write-back share it. It is, by the cheapest
// way that gives the writer's bytes, the very text the contents were read
// from, that text sliced around the answers added since (renderSpliced), or
// a fresh rendering (render). Kept apart from the store so that the store
// holds its records and queries, and this one class says which of the three
// the document is and when each stops being true.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "yamldb/records.h"
#include "yamldb/write.h"

class StoreDocument {
 public:
  // The document of contents made in the program: rendered when asked for.
  StoreDocument() = default;
  // The document of contents read from a text of textSize bytes, whose
  // records may view that text (viewsText). When the text is their
  // rendering, rendering is the text and layout says where each record
  // stands in it.
  StoreDocument(std::size_t textSize, bool viewsText,
                std::shared_ptr<const std::string> rendering,
                std::unique_ptr<TextLayout> layout);
  // The layout leads into the very contents it was made for.
  StoreDocument(const StoreDocument&) = delete;
  StoreDocument& operator=(const StoreDocument&) = delete;

  // The document of c, the contents this document is of, as pieces to be
  // written one after the other: the text read while c is its records, then
  // slices of it and a few fresh pieces while c has only gained answers
  // since, and otherwise c rendered afresh. Made once after each change; the
  // pieces stay valid until the next change. A fresh rendering first has the
  // records take copies of the texts they view, so that the text read is
  // not held beside the rendering.
  std::vector<std::string_view> pieces(Contents& c);
  // The same document whole: the one piece when it is whole already,
  // otherwise the pieces joined, kept until the next change.
  const std::string& whole(Contents& c);

  // c gained answers (new answer records, new history entries at the end of
  // their lists), or lost some it gained so, and nothing else.
  void answersAdded();
  // c changed in any other way, or the document is no longer needed: what
  // is kept of the text read goes.
  void forget();

  // Whether doc, pieces given by this document, is the one piece that is
  // the text read itself: known without a look at its bytes.
  bool isText(std::span<const std::string_view> doc) const;

 private:
  // The size of the text the contents were read from (0 when not read from
  // a file): room reserved for a fresh rendering.
  std::size_t textSize_ = 0;
  // The records' texts may be views into the text they were read from.
  bool viewsText_ = false;
  // The document whole, once made and until the next change: the text read
  // (it is its rendering), a fresh rendering, or the pieces joined.
  std::shared_ptr<const std::string> whole_;
  // While the contents are the records of text, the rendering of them, laid
  // out as layout, but for the answers added since: the document is pieces,
  // slices of text and of fresh, made once after the latest change.
  std::shared_ptr<const std::string> text_;
  std::unique_ptr<TextLayout> layout_;
  std::vector<std::string_view> pieces_;
  std::string fresh_;
};
