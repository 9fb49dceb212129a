// Huge pages for large static storage.
#include "platform/host/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace host {

bool prefer_huge_pages(void* begin, size_t bytes) {
#if defined(MADV_HUGEPAGE)
    return ::madvise(begin, bytes, MADV_HUGEPAGE) == 0;
#else
    (void)begin;
    (void)bytes;
    return false;
#endif
}

bool populate_pages(void* begin, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    // Without this, an empty range that starts inside a page would still populate that page, since
    // the start is rounded down below.
    if (bytes == 0) return true;
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // madvise takes only a page-aligned start: with 4 KB pages, 0x1234 becomes 0x1000. The kernel
    // rounds the length up itself.
    const auto first = reinterpret_cast<uintptr_t>(begin) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(begin) + bytes;
    return ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
#else
    (void)begin;
    (void)bytes;
    return false;
#endif
}

}  // namespace host
