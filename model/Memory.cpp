#include "Memory.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void KeepFreedMemory()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024); // the largest glibc accepts
        mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
        // A photograph of 12 megapixels has images of 48 MB, above any threshold: without this each
        // was mapped afresh and its pages faulted in and zeroed again, a third of a photograph's
        // time. Blocks larger than a thread's heap (64 MB) are still mapped for worker threads.
        mallopt(M_MMAP_MAX, 0);
    });
#endif
}
