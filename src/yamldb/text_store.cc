// TextStore: texts copied into large blocks, and what it holds for others.

#include "yamldb/text_store.h"

#include <cstring>
#include <utility>

namespace {

// Most texts are a few dozen bytes: blocks of this size hold thousands; a
// text larger than a quarter of one gets a block of its own.
constexpr std::size_t kBlock = std::size_t{64} << 10;

}  // namespace

TextRef TextStore::keep(std::string_view s) {
  if (s.empty()) return {};
  if (s.size() > kBlock / 4) {
    char* at = large_.emplace_back(new char[s.size()]).get();
    std::memcpy(at, s.data(), s.size());
    return TextRef::viewOf({at, s.size()});
  }
  if (left_ < s.size()) {
    free_ = blocks_.emplace_back(new char[kBlock]).get();
    left_ = kBlock;
  }
  char* at = free_;
  std::memcpy(at, s.data(), s.size());
  free_ += s.size();
  left_ -= s.size();
  return TextRef::viewOf({at, s.size()});
}

void TextStore::hold(std::shared_ptr<const void> owner) {
  if (owner) held_.push_back(std::move(owner));
}
