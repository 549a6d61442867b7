// The document of a store, kept between calls: the text read, that text
// spliced around the answers added since, or a fresh rendering, whichever
// the contents allow (see document.h). The rendering and the splicing
// themselves are the writer's (write.cc).
#include "yamldb/document.h"

#include <utility>

StoreDocument::StoreDocument(std::size_t textSize, bool viewsText,
                             std::shared_ptr<const std::string> rendering,
                             std::unique_ptr<TextLayout> layout)
    : textSize_(textSize), viewsText_(viewsText) {
  if (rendering) {
    text_ = rendering;
    layout_ = std::move(layout);
    whole_ = std::move(rendering);  // the text is its rendering
  }
}

std::vector<std::string_view> StoreDocument::pieces(Contents& c) {
  if (whole_) return {*whole_};
  if (layout_) {
    if (pieces_.empty()) pieces_ = renderSpliced(c, *text_, *layout_, fresh_);
    return pieces_;
  }
  // The records view the text they were read from: they take copies of
  // their texts first, so that the text goes before the rendering takes its
  // room, and the two are never held at once.
  if (std::exchange(viewsText_, false)) c.ownTexts();
  whole_ = std::make_shared<const std::string>(render(c, textSize_));
  return {*whole_};
}

const std::string& StoreDocument::whole(Contents& c) {
  std::vector<std::string_view> doc = pieces(c);
  if (!whole_) {
    // Whole, from the pieces: the text they slice stays.
    std::string joined;
    for (std::string_view p : doc) joined += p;
    whole_ = std::make_shared<const std::string>(std::move(joined));
  }
  return *whole_;
}

void StoreDocument::answersAdded() {
  whole_.reset();
  pieces_.clear();
}

void StoreDocument::forget() {
  whole_.reset();
  layout_.reset();
  text_.reset();
  pieces_ = {};
  fresh_ = {};
}

bool StoreDocument::isText(std::span<const std::string_view> doc) const {
  return text_ && doc.size() == 1 && doc[0].data() == text_->data();
}
