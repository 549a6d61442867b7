#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

// Running independent pieces of work on several cores: the reading of a
// large store and the sort of its keys.

// How many threads a piece of work of many parts may use: the cores, up to
// eight (past that, memory is what the work waits for).
inline std::size_t workThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(n, 1, 8);
}

// Calls f(i) for every i in [0, count), each exactly once, on up to threads
// threads, the caller's included; returns when all calls have returned. The
// calls must touch nothing that another call touches but to read it. Where
// no thread can be had, the caller makes the calls itself. What a call
// raises comes out here, once all calls are done.
template <class F>
void parallelFor(std::size_t count, std::size_t threads, F f) {
  if (count == 0) return;
  threads = std::min(threads, count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i;
         (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
      f(i);
  };
  // Declared after what the work reads, so that on every way out the
  // helpers are waited for (a future of std::async waits when it goes)
  // while that is still there.
  std::vector<std::future<void>> helpers;
  if (threads > 1) {
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.push_back(std::async(std::launch::async, work));
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the others do the rest
      }
    }
  }
  work();
  for (std::future<void>& h : helpers) h.get();
}
