// The one error value and Result<T>, how every failure is passed up to the
// user, with a stand-in for std::expected where the library lacks it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <version>

// The one error value: the whole message the user will see.
struct Error {
  std::string text;
};

// Result<T>: a T or the Error that prevented it. Make a failure with fail()
// and pass one up with fail(r.error()); never name std::unexpected, so the
// code also builds where the library lacks <expected> (clang 14 for the
// fuzzer), with the small stand-in below.
#if defined(__cpp_lib_expected)
#include <expected>

template <class T = void>
using Result = std::expected<T, Error>;
using Failure = std::unexpected<Error>;
#else
#include <optional>
#include <type_traits>
#include <variant>

struct Failure {
  explicit Failure(Error e) : err(std::move(e)) {}
  Error err;
};

template <class T = void>
class Result {
 public:
  Result() requires std::is_default_constructible_v<T>
      : v_(std::in_place_index<0>) {}
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> &&
           !std::is_same_v<std::remove_cvref_t<U>, Failure> &&
           !std::is_same_v<std::remove_cvref_t<U>, Result>) Result(U&& v)
      : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f.err)) {}
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  Error& error() & { return std::get<1>(v_); }
  const Error& error() const& { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Failure f) : e_(std::move(f.err)) {}
  bool has_value() const { return !e_; }
  explicit operator bool() const { return has_value(); }
  void operator*() const {}
  Error& error() & { return *e_; }
  const Error& error() const& { return *e_; }

 private:
  std::optional<Error> e_;
};
#endif

inline Failure fail(std::string t) { return Failure(Error{std::move(t)}); }
inline Failure fail(Error e) { return Failure(std::move(e)); }

// "OP PATH: reason", the reason being the system's wording of err in lower
// case, e.g. "open /home/u/cards: no such file or directory"; the path with
// its control characters escaped, as every path in a message.
std::string fileError(const char* op, const std::string& path, int err);

// "rename FROM TO: reason", the paths as in fileError.
std::string renameError(const std::string& from, const std::string& to,
                        int err);

// The system's wording of err in lower case.
std::string systemReason(int err);

// Writes text to out and flushes it. Fails with "write standard output:
// reason".
Result<> writeOut(std::FILE* out, std::string_view text);
