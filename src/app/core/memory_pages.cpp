#include "core/memory_pages.h"

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <vector>

namespace kiv {

namespace {

#ifdef Q_OS_LINUX
void advise(const void *data, qsizetype size, int advice)
{
    const auto page = quintptr(sysconf(_SC_PAGESIZE));
    const quintptr first = (reinterpret_cast<quintptr>(data) + page - 1) & ~(page - 1);
    const quintptr end = (reinterpret_cast<quintptr>(data) + quintptr(size)) & ~(page - 1);
    if (end > first)
        madvise(reinterpret_cast<void *>(first), end - first, advice);
}
#endif

#if defined(__GLIBC__)
// The blocks that hold each readied heap's free memory in place; reachable
// for as long as the process runs, as the heaps themselves are.
constexpr int kMaxHeaps = 256;
void *g_holds[kMaxHeaps];
std::atomic<int> g_heldHeaps{0};
#endif

} // namespace

void prefaultPages(void *data, qsizetype size)
{
#if defined(Q_OS_LINUX) && defined(MADV_POPULATE_WRITE)
    advise(data, size, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

void releasePages(const void *data, qsizetype size)
{
#ifdef Q_OS_LINUX
    advise(data, size, MADV_DONTNEED);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

void readyThreadHeap(qsizetype size)
{
#if defined(__GLIBC__)
    static thread_local bool readied = false;
    if (readied)
        return;
    readied = true;
    const int slot = g_heldHeaps.fetch_add(1, std::memory_order_relaxed);
    if (slot >= kMaxHeaps)
        return;
    // Under the size the allocator maps apart, so that the blocks come out
    // of this thread's heap; fresh heap pages are made present a block at a
    // time, not a fault at a time.
    constexpr qsizetype kBlock = 64 * 1024 - 64;
    std::vector<void *> blocks;
    for (qsizetype done = 0; done < size; done += kBlock) {
        void *block = std::malloc(std::size_t(kBlock));
        if (!block)
            break;
        prefaultPages(block, kBlock);
        blocks.push_back(block);
    }
    // Freed memory at the heap's top goes back to the system at once; a
    // block kept above the others holds them as this heap's free memory.
    g_holds[slot] = std::malloc(8192);
    for (void *block : blocks)
        std::free(block);
#else
    Q_UNUSED(size);
#endif
}

} // namespace kiv
