// The host's memory: large static storage backed by huge pages where the system allows it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// The size of a huge page of the processors the programs are built for (x86-64, and AArch64 with
// 4 KB pages).
inline constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;

// Asks the system to back [begin, begin + bytes) with huge pages when it is first touched
// (transparent huge pages, where the system gives them to memory that asks): one page fault for
// 2 MB where 4 KB pages take 512. `begin` and `bytes` are whole huge pages. Nothing changes for
// the program's bytes either way; where the system has no huge pages to give, the memory stays in
// ordinary pages. True when the system took the request.
bool prefer_huge_pages(void* begin, size_t bytes);

// Has the system back every page of [begin, begin + bytes) with memory now, ready to be written,
// in one call (MADV_POPULATE_WRITE), where a first touch would take one page fault for each 4 KB.
// The pages the range touches in part are taken whole; bytes already there stay as they are.
// Where the system cannot (before Linux 5.14), nothing happens and the pages come with their
// first touch as before. True when the system took the request.
bool populate_pages(void* begin, size_t bytes);

}  // namespace host
