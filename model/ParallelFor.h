// A fork-join loop: the items of a short job spread over a few threads, the caller among them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

// Calls Body(i, OnCaller) once for every i in 0 .. Count - 1 on up to Threads threads (at least the
// calling thread, never more threads than items), handing out one item at a time, and returns
// when every started item is done. OnCaller is true on the calling thread, so that only it reports
// progress. Stop (may be null) is polled before each item: once set, no further item starts.
// The first exception an item throws stops the loop like Stop and is rethrown to the caller after
// the other threads have finished; items that catch their own errors never stop it.
// Threads <= 1 runs everything on the calling thread.
using TParallelBody = std::function<void(size_t Index, bool OnCaller)>;
void ParallelFor(size_t Count, int32_t Threads, const TParallelBody& Body, const std::atomic<bool>* Stop = nullptr);
