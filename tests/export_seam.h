// Test-only access to the file operations of a save, so that a test can make a write or the
// close of a picture fail part way.
#pragma once

#include <cstddef>
#include <cstdio>

// Writes `bytes` bytes of one block and returns how many went out; a save fails unless all did.
extern size_t (*ExportWrite)(const void* block, size_t bytes, FILE* file);
// Closes the picture file: 0, or EOF when the data may not have reached the disk.
extern int (*ExportClose)(FILE* file);
