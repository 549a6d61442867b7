#pragma once

#include <algorithm>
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

// Sorts keys into that order: the same result for every input order, also on
// a set where the order has a cycle.
void sortKeys(std::vector<std::string_view>& keys);

// Sorts items by key(item) as sortKeys does. The merge sort never reads or
// writes outside its range, whatever keyLess answers.
template <class T, class Key>
void sortByKey(std::vector<T>& items, Key key);

template <class T, class Key>
void sortByKey(std::vector<T>& items, Key key) {
  const std::size_t n = items.size();
  if (n < 2) return;
  // Byte order first: it is a strict order, so the merge below always starts
  // from the same sequence and ends in the same one, cycle or not.
  std::sort(items.begin(), items.end(),
            [&](const T& x, const T& y) { return key(x) < key(y); });
  std::vector<T> buf(n);
  std::vector<T>* from = &items;
  std::vector<T>* to = &buf;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n),
                  hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        if (keyLess(key((*from)[j]), key((*from)[i])))
          (*to)[k++] = std::move((*from)[j++]);
        else
          (*to)[k++] = std::move((*from)[i++]);
      }
      while (i < mid) (*to)[k++] = std::move((*from)[i++]);
      while (j < hi) (*to)[k++] = std::move((*from)[j++]);
    }
    std::swap(from, to);
  }
  if (from != &items) items = std::move(*from);
}
