// The index behind LastAnswer: an open-addressed table keyed by a hash of
// (author, question), each slot pointing at the latest answer of its pair
// in the answer mapping. Hashes mix eight bytes at a time through a 128-bit
// product. Building is one pass over the answers, with their slots asked for
// from memory a few entries ahead.
#include "yamldb/answer_index.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint64_t load64(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

std::uint64_t load32(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Folds the 128-bit product of a and b into 64 bits: every bit of either
// reaches every bit of the result.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
}

// h with the bytes of s mixed in, each read once: eight at a time, the last
// word overlapping the one before it, and a text under eight bytes in one
// or two small reads. Its length goes in too, so that where one text ends
// and the next begins counts.
std::uint64_t mixText(std::uint64_t h, std::string_view s) {
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ULL;
  const char* p = s.data();
  const std::size_t n = s.size();
  h = mix(h ^ n, kOdd);
  if (n > 8) {
    std::size_t i = 0;
    for (; i + 8 < n; i += 8) h = mix(h ^ load64(p + i), kOdd);
    return mix(h ^ load64(p + n - 8), kOdd);
  }
  std::uint64_t w = 0;
  if (n >= 4)
    w = load32(p) << 32 | load32(p + n - 4);
  else if (n > 0)
    w = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 |
        std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
        static_cast<unsigned char>(p[n - 1]);
  return mix(h ^ w, kOdd);
}

}  // namespace

std::uint64_t AnswerIndex::hashOf(std::string_view u,
                                  std::string_view q) noexcept {
  return mixText(mixText(0x243F6A8885A308D3ULL, u), q);
}

void AnswerIndex::clear() {
  slots_.clear();
  keys_.clear();
  used_ = 0;
  built_ = false;
}

bool AnswerIndex::holds(const Slot& s, std::uint64_t h, std::string_view u,
                        std::string_view q) const {
  if (s.hash != h) return false;
  const char* k = keys_.data() + s.key;
  std::size_t n[2];
  std::memcpy(n, k, sizeof n);
  k += sizeof n;
  return n[0] == u.size() && n[1] == q.size() &&
         std::memcmp(k, u.data(), u.size()) == 0 &&
         std::memcmp(k + u.size(), q.data(), q.size()) == 0;
}

void AnswerIndex::reserve(std::size_t n) {
  std::size_t size = 16;
  while (size < 2 * n) size *= 2;
  if (size <= slots_.size()) return;
  std::vector<Slot> old =
      std::exchange(slots_, std::vector<Slot>(size, Slot{0, 0, nullptr, 0}));
  const std::size_t mask = size - 1;
  for (const Slot& s : old) {
    if (s.e == nullptr) continue;
    std::size_t i = s.hash & mask;
    while (slots_[i].e != nullptr) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void AnswerIndex::place(const Entry& e, std::uint64_t h) {
  const std::string_view u = e.second.Author, q = e.second.Q;
  const std::int64_t ts = e.second.TS;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.e == nullptr) {
      s = Slot{h, ts, &e, keys_.size()};
      const std::size_t n[2] = {u.size(), q.size()};
      keys_.append(reinterpret_cast<const char*>(n), sizeof n);
      keys_.append(u);
      keys_.append(q);
      ++used_;
      return;
    }
    if (holds(s, h, u, q)) {
      if (ts > s.ts) {
        s.ts = ts;
        s.e = &e;
      }
      return;
    }
  }
}

void AnswerIndex::build(const FlatMap<AnswerRecord>& answers,
                        std::size_t pairs) {
  clear();
  built_ = true;
  reserve(pairs);
  keys_.reserve(pairs * 32);
  // An entry's slot lies anywhere in the table, and the pair it holds
  // anywhere in keys_: entries are hashed kAhead ahead of their placing and
  // their slots asked for from memory then, the pair in the slot halfway,
  // so that many are on their way at once rather than one at a time.
  constexpr std::size_t kAhead = 16;
  struct Pending {
    const Entry* e;
    std::uint64_t h;
  } ahead[kAhead];
  auto placeOne = [this](const Pending& p) {
    if ((used_ + 1) * 2 > slots_.size()) reserve(used_ + 1);
    place(*p.e, p.h);
  };
  std::size_t n = 0;
  for (const Entry& e : answers) {
    if (e.second.TS <= 0) continue;
    const std::uint64_t h = hashOf(e.second.Author, e.second.Q);
    const std::size_t mask = slots_.size() - 1;
    __builtin_prefetch(&slots_[h & mask]);
    if (n >= kAhead / 2) {
      const Slot& s = slots_[ahead[(n - kAhead / 2) % kAhead].h & mask];
      if (s.e != nullptr) __builtin_prefetch(keys_.data() + s.key);
    }
    Pending& p = ahead[n % kAhead];
    if (n >= kAhead) placeOne(p);
    p = Pending{&e, h};
    ++n;
  }
  for (std::size_t k = n > kAhead ? n - kAhead : 0; k < n; ++k)
    placeOne(ahead[k % kAhead]);
}

void AnswerIndex::add(const Entry& e) {
  if (e.second.TS <= 0) return;
  if ((used_ + 1) * 2 > slots_.size()) reserve(used_ + 1);
  place(e, hashOf(e.second.Author, e.second.Q));
}

const AnswerIndex::Entry* AnswerIndex::find(std::string_view u,
                                            std::string_view q) const {
  if (slots_.empty()) return nullptr;
  const std::uint64_t h = hashOf(u, q);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.e == nullptr) return nullptr;
    if (holds(s, h, u, q)) return s.e;
  }
}
