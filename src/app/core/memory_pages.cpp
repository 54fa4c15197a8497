#include "core/memory_pages.h"

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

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

} // namespace kiv
