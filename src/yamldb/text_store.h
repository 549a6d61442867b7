// TextRef and TextStore: the records' texts as views of bytes kept in a few
// large blocks, instead of a std::string each.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A text of the records: a view of bytes kept elsewhere, by a TextStore or,
// for a literal, by the program itself. It is made only from a literal or
// by a TextStore, never from a std::string, whose bytes could go while the
// view stays. It reads as a std::string_view.
class TextRef {
 public:
  constexpr TextRef() = default;
  // A literal lives as long as the program.
  template <std::size_t N>
  consteval TextRef(const char (&s)[N]) : p_(s), n_(N - 1) {}

  // A view of s, whose bytes the caller has seen to outlive every copy of
  // the view: the storage of TextStore, and the reader of the store's
  // written form over a text a TextStore holds.
  static TextRef viewOf(std::string_view s) {
    TextRef t;
    t.p_ = s.data();
    t.n_ = s.size();
    return t;
  }

  operator std::string_view() const { return {p_, n_}; }
  std::string_view view() const { return {p_, n_}; }
  std::string str() const { return std::string(p_, n_); }
  const char* data() const { return p_; }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

  // Two textRefs: an exact match, where the mixed form below and its
  // reverse would each take one conversion and so tie. A template, so that
  // a literal on the right still goes to the mixed form.
  template <std::same_as<TextRef> T>
  friend bool operator==(TextRef a, T b) {
    return a.view() == b.view();
  }
  friend bool operator==(TextRef a, std::string_view b) {
    return a.view() == b;
  }
  friend std::strong_ordering operator<=>(TextRef a, std::string_view b) {
    return a.view() <=> b;
  }

 private:
  const char* p_ = "";
  std::size_t n_ = 0;
};

// Where the texts of one document's records lie: copies made by keep, in
// blocks that never move, and whatever else it is asked to hold (the text a
// document was read from, another store a record was taken from). Grows
// only; everything goes with the last owner.
class TextStore {
 public:
  TextStore() = default;
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  // A copy of s, kept as long as the store.
  TextRef keep(std::string_view s);
  // Keeps owner alive as long as the store.
  void hold(std::shared_ptr<const void> owner);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> large_;  // one text each
  char* free_ = nullptr;  // the unused room of the last block
  std::size_t left_ = 0;
  std::vector<std::shared_ptr<const void>> held_;
};
