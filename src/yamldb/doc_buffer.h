// DocBuffer, the buffer the writer appends a document to, apart from the
// writer so that the text styles append into it too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The text a document is written into: a std::string written through a
// pointer, its room checked once for each piece appended instead of by the
// string's own appends, which cost a call each and millions of them make a
// document. The string holds the text once done() is called (or the buffer
// goes); until then its size is its room, and what lies past size() is
// nothing yet.
class DocBuffer {
 public:
  explicit DocBuffer(std::string& s) : s_(s) {
    const std::size_t used = s.size();
    take(s.capacity());
    p_ = base_ + used;
  }
  DocBuffer(const DocBuffer&) = delete;
  DocBuffer& operator=(const DocBuffer&) = delete;
  ~DocBuffer() { done(); }

  // Gives the string the text written so far; writing may go on after,
  // into room taken anew.
  void done() {
    s_.resize(size());
    end_ = p_;
  }

  std::size_t size() const { return static_cast<std::size_t>(p_ - base_); }
  bool empty() const { return p_ == base_; }
  std::string_view view() const { return {base_, size()}; }
  void clear() { p_ = base_; }

  // Room for n more bytes; then at() is where they go.
  void room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
  }
  char* at() { return p_; }
  // Counts n bytes written at at() as appended.
  void wrote(std::size_t n) { p_ += n; }

  DocBuffer& operator+=(char c) {
    room(1);
    *p_++ = c;
    return *this;
  }
  DocBuffer& operator+=(std::string_view t) {
    append(t.data(), t.size());
    return *this;
  }
  void append(std::string_view t) { append(t.data(), t.size()); }
  void append(const char* t, std::size_t n) {
    room(n);
    copy(p_, t, n);
    p_ += n;
  }
  void append(std::size_t n, char c) {
    room(n);
    std::memset(p_, c, n);
    p_ += n;
  }

  // Copies n bytes; the short pieces a document is made of without a call.
  static void copy(char* to, const char* from, std::size_t n) {
    if (n <= 16) {
      if (n >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
      } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
      } else {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
      }
      return;
    }
    if (n <= 32) {
      char a[16], b[16];
      std::memcpy(a, from, 16);
      std::memcpy(b, from + n - 16, 16);
      std::memcpy(to, a, 16);
      std::memcpy(to + n - 16, b, 16);
      return;
    }
    if (n <= 64) {
      char a[32], b[32];
      std::memcpy(a, from, 32);
      std::memcpy(b, from + n - 32, 32);
      std::memcpy(to, a, 32);
      std::memcpy(to + n - 32, b, 32);
      return;
    }
    std::memcpy(to, from, n);
  }

 private:
  // Sets the string's size to n without writing its bytes.
  void take(std::size_t n) {
    s_.resize_and_overwrite(n, [](char*, std::size_t k) { return k; });
    base_ = s_.data();
    end_ = base_ + s_.size();
  }
  void grow(std::size_t n) {
    const std::size_t used = size();
    take(std::max(2 * s_.size(), used + n + 4096));
    p_ = base_ + used;
  }

  std::string& s_;
  char* base_ = nullptr;
  char* p_ = nullptr;
  char* end_ = nullptr;
};
