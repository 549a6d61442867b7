// FlatMap, the map from identifiers to records behind the store's large
// mappings: entries in stable blocks, found through a compact hash table.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "yamldb/text_store.h"

// A mapping from identifiers to records for the mappings of hundreds of
// thousands of entries. The entries stand in the order they came, in blocks
// that never move (a pointer to an entry stays valid as the map grows), and
// are found through an open-addressing table of their positions: no
// allocation per entry, and a few bytes of table each. An entry is seldom
// removed (erase): the last entry then takes its place, the one entry that
// moves. The keys' bytes are kept by whoever fills the map (a TextStore).
template <class V>
class FlatMap {
 public:
  using key_type = TextRef;
  using mapped_type = V;
  // A key may be replaced by a view of the same bytes (see ownTexts), never
  // by another text.
  using value_type = std::pair<TextRef, V>;

  template <bool Const>
  class Iter {
   public:
    using M = std::conditional_t<Const, const FlatMap, FlatMap>;
    using iterator_category = std::forward_iterator_tag;
    using value_type = FlatMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    Iter() = default;
    Iter(M* m, std::size_t i) : m_(m), i_(i) {}
    operator Iter<true>() const { return {m_, i_}; }
    reference operator*() const { return m_->at(i_); }
    pointer operator->() const { return &m_->at(i_); }
    Iter& operator++() {
      ++i_;
      return *this;
    }
    Iter operator++(int) {
      Iter was = *this;
      ++i_;
      return was;
    }
    friend bool operator==(const Iter& a, const Iter& b) {
      return a.i_ == b.i_;
    }

   private:
    M* m_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  FlatMap() = default;
  FlatMap(std::initializer_list<value_type> entries) {
    for (const value_type& e : entries) try_emplace(e.first, e.second);
  }
  FlatMap(const FlatMap& o) : slots_(o.slots_) {
    for (const value_type& e : o) construct(e);
  }
  FlatMap(FlatMap&& o) noexcept { swap(o); }
  FlatMap& operator=(const FlatMap& o) {
    if (this != &o) {
      FlatMap copy(o);
      swap(copy);
    }
    return *this;
  }
  FlatMap& operator=(FlatMap&& o) noexcept {
    FlatMap gone(std::move(o));
    swap(gone);
    return *this;
  }
  ~FlatMap() { clear(); }

  void swap(FlatMap& o) noexcept {
    blocks_.swap(o.blocks_);
    slots_.swap(o.slots_);
    std::swap(size_, o.size_);
    std::swap(room_, o.room_);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  // The blocks as buckets, each a range of entries side by side.
  std::size_t blockCount() const { return blocks_.size(); }
  const value_type* begin(std::size_t b) const { return blocks_[b]; }
  const value_type* end(std::size_t b) const {
    const std::size_t first =
        b < 8 ? 16 * ((std::size_t{1} << b) - 1) : kSmall + 4096 * (b - 8);
    return blocks_[b] + std::min(capacityOf(b), size_ - first);
  }

  // Room in the table for n entries without growing it.
  void reserve(std::size_t n) {
    std::size_t want = 16;
    while (want < 2 * n) want *= 2;
    if (want > slots_.size()) rehash(want);
  }

  iterator find(std::string_view k) { return {this, indexOf(k)}; }
  const_iterator find(std::string_view k) const { return {this, indexOf(k)}; }
  // find of k, whose hashOf is h.
  const_iterator findHashed(std::string_view k, std::uint64_t h) const {
    return {this, indexOf(k, h)};
  }
  bool contains(std::string_view k) const { return indexOf(k) != size_; }
  // Where the entry of k stands in the order entries came, from 0; size()
  // when there is none.
  std::size_t position(std::string_view k) const { return indexOf(k); }
  // The entry at position i < size().
  const value_type& entryAt(std::size_t i) const { return at(i); }

  // The entry of k, made from args when there is none; true when made.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(TextRef k, Args&&... args) {
    return emplaceAt(k, hashOf(k), std::forward<Args>(args)...);
  }
  // try_emplace of v under k, whose hashOf is h; true when made.
  bool emplaceHashed(TextRef k, std::uint64_t h, V&& v) {
    return emplaceAt(k, h, std::move(v)).second;
  }

  // The hash a key is found by.
  static std::uint64_t hashOf(std::string_view k) {
    return std::hash<std::string_view>()(k);
  }
  // Asks for the slot of a key of hash h from memory, ahead of its use.
  void prefetch(std::uint64_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
  }

  V& operator[](TextRef k) { return try_emplace(k).first->second; }
  std::pair<iterator, bool> emplace(TextRef k, V v) {
    return try_emplace(k, std::move(v));
  }
  std::pair<iterator, bool> insert_or_assign(TextRef k, V v) {
    auto r = try_emplace(k);
    r.first->second = std::move(v);
    return r;
  }

  // Removes the entry of k, if any; true when there was one. The last entry
  // moves into its place, so that pointers to it and to the one removed no
  // longer hold; the entries before the one removed keep their places.
  bool erase(std::string_view k) {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = slotOf(k, hashOf(k));
    if (slots_[hole] == 0) return false;
    const std::size_t gone = (slots_[hole] & kIndex) - 1;
    // Backward shift: the slots after the hole that would be found through
    // it move up, so that no probe stops short at it.
    slots_[hole] = 0;
    for (std::size_t j = (hole + 1) & mask; slots_[j] != 0;
         j = (j + 1) & mask) {
      const std::size_t home =
          hashOf(at((slots_[j] & kIndex) - 1).first) & mask;
      // Whether home lies cyclically in (hole, j]: then j stays.
      const bool stays =
          hole <= j ? hole < home && home <= j : hole < home || home <= j;
      if (stays) continue;
      slots_[hole] = slots_[j];
      slots_[j] = 0;
      hole = j;
    }
    const std::size_t last = size_ - 1;
    if (gone != last) {
      // The slot of the last entry now leads to its new place.
      const std::uint64_t h = hashOf(at(last).first);
      std::size_t s = h & mask;
      while ((slots_[s] & kIndex) != last + 1) s = (s + 1) & mask;
      slots_[s] = (slots_[s] & ~kIndex) | (gone + 1);
      at(gone).~value_type();
      ::new (static_cast<void*>(&at(gone))) value_type(std::move(at(last)));
    }
    at(last).~value_type();
    --size_;
    return true;
  }

  void clear() {
    for (std::size_t i = 0; i < size_; ++i) at(i).~value_type();
    for (std::size_t b = 0; b < blocks_.size(); ++b)
      std::allocator<value_type>().deallocate(blocks_[b], capacityOf(b));
    blocks_.clear();
    slots_.clear();
    size_ = 0;
    room_ = 0;
  }

  // Equal when both hold the same keys with equal records, in any order.
  friend bool operator==(const FlatMap& a, const FlatMap& b) {
    if (a.size_ != b.size_) return false;
    for (const value_type& e : a) {
      auto it = b.find(e.first);
      if (it == b.end() || !(it->second == e.second)) return false;
    }
    return true;
  }

 private:
  // A slot is 0 when empty, or holds the high bits of its key's hash over
  // the entry's position + 1 in the low ones (so at most 2^32 - 1 entries,
  // some 300 GB of answers).
  static constexpr std::uint64_t kIndex = 0xFFFFFFFF;

  template <class... Args>
  std::pair<iterator, bool> emplaceAt(TextRef k, std::uint64_t h,
                                      Args&&... args) {
    if ((size_ + 1) * 2 > slots_.size())
      rehash(std::max<std::size_t>(16, slots_.size() * 2));
    std::size_t s = slotOf(k, h);
    if (slots_[s] != 0) return {{this, (slots_[s] & kIndex) - 1}, false};
    construct(std::piecewise_construct, std::forward_as_tuple(k),
              std::forward_as_tuple(std::forward<Args>(args)...));
    slots_[s] = (h & ~kIndex) | size_;
    return {{this, size_ - 1}, true};
  }

  // Blocks grow from 16 entries to 4096, then stay at that.
  static constexpr std::size_t kSmall = 4080;  // entries before the first 4096
  static std::size_t capacityOf(std::size_t b) {
    return std::size_t{16} << std::min<std::size_t>(b, 8);
  }
  value_type& at(std::size_t i) const {
    if (i < kSmall) {
      const std::size_t b = std::bit_width(i / 16 + 1) - 1;
      return blocks_[b][i - 16 * ((std::size_t{1} << b) - 1)];
    }
    const std::size_t j = i - kSmall;
    return blocks_[8 + j / 4096][j % 4096];
  }

  template <class... Args>
  void construct(Args&&... args) {
    if (size_ == room_) {
      const std::size_t n = capacityOf(blocks_.size());
      blocks_.push_back(std::allocator<value_type>().allocate(n));
      room_ += n;
    }
    ::new (static_cast<void*>(&at(size_)))
        value_type(std::forward<Args>(args)...);
    ++size_;
  }
  // The slot of k, or the empty slot where it would go.
  std::size_t slotOf(std::string_view k, std::uint64_t h) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint64_t s = slots_[i];
      if (s == 0 ||
          ((s & ~kIndex) == (h & ~kIndex) && at((s & kIndex) - 1).first == k))
        return i;
    }
  }
  std::size_t indexOf(std::string_view k) const {
    return indexOf(k, hashOf(k));
  }
  std::size_t indexOf(std::string_view k, std::uint64_t h) const {
    if (slots_.empty()) return size_;
    const std::uint64_t s = slots_[slotOf(k, h)];
    return s == 0 ? size_ : (s & kIndex) - 1;
  }

  void rehash(std::size_t n) {
    slots_.assign(n, 0);
    const std::size_t mask = n - 1;
    for (std::size_t e = 0; e < size_; ++e) {
      const std::uint64_t h = hashOf(at(e).first);
      std::size_t i = h & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = (h & ~kIndex) | (e + 1);
    }
  }

  std::vector<value_type*> blocks_;
  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
  std::size_t room_ = 0;  // entries the blocks have room for
};

// The number of ranges m.begin(i), m.end(i) of m: the blocks of a FlatMap,
// the buckets of a std::unordered_map, for code that walks either.
template <class M>
std::size_t rangeCount(const M& m) {
  if constexpr (requires { m.blockCount(); })
    return m.blockCount();
  else
    return m.bucket_count();
}
