#pragma once

#include <cstddef>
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

// The positions of keys in sortKeys order: keys[order[0]] comes first.
std::vector<std::size_t> keyOrder(const std::vector<std::string_view>& keys);

// Sorts items by key(item) as sortKeys does.
template <class T, class Key>
void sortByKey(std::vector<T>& items, Key key) {
  if (items.size() < 2) return;
  std::vector<std::string_view> keys;
  keys.reserve(items.size());
  for (const T& item : items) keys.push_back(key(item));
  std::vector<std::size_t> order = keyOrder(keys);
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}
