// The order of identifier keys in the written document, and sorting by it,
// so that the writer's output is the same whatever order records came in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

// The order of the keys of identifier-keyed mappings in the document: true
// when a comes before b. Keys are read as UTF-8, a byte outside a valid
// sequence counting as U+FFFD; letters compare by code point and after
// everything else, runs of digits compare by value. Irreflexive and
// antisymmetric, and two different keys never compare equal; but not
// transitive on every set ("10" < "1a" < "2" < "10").
bool keyLess(std::string_view a, std::string_view b);

// Sorts keys into that order. The keys are put in byte order first and then
// merge-sorted by keyLess, never leaving their range whatever keyLess
// answers: a set without cycles comes out in exactly keyLess order, and any
// set comes out the same for every input order.
void sortKeys(std::vector<std::string_view>& keys);

namespace keyOrderDetail {

// The key of the i-th of the things being sorted.
using KeyAt = std::string_view (*)(const void* context, std::size_t i);

// The positions 0 to n - 1 in sortKeys order of their keys; n < 2^32.
std::vector<std::uint32_t> order(std::size_t n, KeyAt keyAt,
                                 const void* context);

}  // namespace keyOrderDetail

// Sorts items by key(item) as sortKeys does. The keys are looked at where
// they are, never copied.
template <class T, class Key>
void sortByKey(std::vector<T>& items, Key key) {
  if (items.size() < 2) return;
  struct Context {
    const T* items;
    const Key* key;
  } context{items.data(), &key};
  std::vector<std::uint32_t> order = keyOrderDetail::order(
      items.size(),
      [](const void* c, std::size_t i) -> std::string_view {
        const auto* x = static_cast<const Context*>(c);
        return (*x->key)(x->items[i]);
      },
      &context);
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (std::uint32_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}
