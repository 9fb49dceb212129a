// Huge pages for large static storage.
#include "platform/host/memory.h"

#include <sys/mman.h>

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

}  // namespace host
