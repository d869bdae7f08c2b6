// Work done on several threads and handed on in order: the compressors' job queue.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tools/resource_limits.h"

namespace sx::tools {

// Makes job 0..Count-1 on Threads workers (0: one per CPU this process may use; never more than
// there are jobs) and
// hands each result to Take in the order of the jobs, on the calling thread. Each worker gets
// its own job function from NewWorker (which may own a compressor). Bytes(j) is what job j
// reads: workers go on ahead of Take for 2 × threads jobs, and beyond that while the jobs not
// yet taken read at most kAheadBytes, so that one slow job does not leave the other cores idle
// behind it (many small files) and memory stays bounded whatever the job count. The first
// exception of a job or of Take stops the work and passes to the caller; every worker is joined
// however it ends. Memory bounds the jobs in flight besides.
inline constexpr uint64_t kAheadBytes = 64u << 20;

template <class TResult>
void RunInOrder(size_t count, unsigned threads, const std::function<uint64_t(size_t)>& bytes,
                const std::function<std::function<TResult(size_t)>()>& newWorker,
                const std::function<void(size_t, TResult&)>& take, const TMemoryBound& memory = {}) {
  threads = static_cast<unsigned>(std::min<size_t>(threads ? threads : AvailableCpus(), std::max<size_t>(1, count)));
  const size_t window = 2 * static_cast<size_t>(threads);
  std::vector<std::optional<TResult>> slots(count);
  std::mutex lock;
  std::condition_variable changed;
  size_t next = 0, consumed = 0;
  uint64_t ahead = 0;  // what the jobs from Consumed to Next read
  uint64_t held = 0;   // and what they cost, when Memory bounds them
  bool stop = false;
  std::exception_ptr failure;
  auto cost = [&](size_t j) { return memory.Bytes ? memory.Cost(j) : 0; };
  auto mayStart = [&] {
    const bool fits = !memory.Bytes || held == 0 || held + cost(next) <= memory.Bytes;
    return fits && (next < consumed + window || ahead + bytes(next) <= kAheadBytes);
  };

  auto work = [&] {
    try {
      const std::function<TResult(size_t)> make = newWorker();
      for (;;) {
        size_t j;
        {
          std::unique_lock<std::mutex> hold(lock);
          changed.wait(hold, [&] { return stop || next >= count || mayStart(); });
          if (stop || next >= count) return;
          ahead += bytes(next);
          held += cost(next);
          j = next++;
        }
        TResult result = make(j);
        std::lock_guard<std::mutex> hold(lock);
        slots[j].emplace(std::move(result));
        // Only the one thread that takes results waits for this one.
        if (j == consumed) changed.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (!failure) failure = std::current_exception();
      stop = true;
      changed.notify_all();
    }
  };
  struct TPool {
    std::vector<std::thread> Threads;
    std::function<void()> Stop;
    ~TPool() {
      Stop();
      for (std::thread& t : Threads) t.join();
    }
  } pool;
  pool.Stop = [&] {
    std::lock_guard<std::mutex> hold(lock);
    stop = true;
    changed.notify_all();
  };
  for (unsigned t = 0; t < threads; ++t) pool.Threads.emplace_back(work);

  for (size_t j = 0; j < count; ++j) {
    std::optional<TResult> result;
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return failure || slots[j].has_value(); });
      if (failure) std::rethrow_exception(failure);
      result.swap(slots[j]);
      ++consumed;
      ahead -= bytes(j);
      changed.notify_all();
    }
    take(j, *result);
    if (memory.Bytes) {
      // Its result is handed on: what it held is free for the next job only now.
      result.reset();
      std::lock_guard<std::mutex> hold(lock);
      held -= cost(j);
      changed.notify_all();
    }
  }
}

}  // namespace sx::tools
