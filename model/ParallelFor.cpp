/*
 * Every thread, the caller among them, claims the next item from one shared atomic index until the
 * items run out, Stop is set or an item has failed; the first exception is kept under a lock and
 * rethrown once every helper has joined.
 */
#include "ParallelFor.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

void ParallelFor(size_t Count, int32_t Threads, const TParallelBody& Body, const std::atomic<bool>* Stop)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    std::exception_ptr error;
    auto work = [&](bool onCaller) {
        for (size_t i; !failed && !(Stop && *Stop) && (i = next++) < Count;) {
            try {
                Body(i, onCaller);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(errorLock);
                if (!error)
                    error = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    // Starts Threads - 1 helpers at most, and no more than there are items beyond the caller's
    // first.
    for (int32_t t = 1; t < Threads && size_t(t) < Count; ++t)
        helpers.emplace_back(work, false);
    work(true);
    for (std::thread& t : helpers)
        t.join();
    if (error)
        std::rethrow_exception(error);
}
