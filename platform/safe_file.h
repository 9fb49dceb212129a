// Writing a file that is never seen half written: its blocks go to a hidden temporary file beside
// it, which takes the file's name only once it is complete. Until then an older file of that name
// stays as it was, and when writing fails nothing of ours is left behind. One file at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace pc {

// Starts the file `name` in the current directory. False when it cannot be made: a file of that
// name that the user may not write to, or no temporary file beside it.
bool create_file(const char* name);
// Appends one block. False when not all of it could be written.
bool write_file_block(const void* block, size_t bytes);
// Completes the file: closed, then renamed over its name. False when either fails.
bool close_file();
// Gives the file up: the temporary file is removed and an older file of the name stays as it was.
// Does nothing when no file is being written.
void discard_file();
// Why the last of the calls above failed, as an errno value.
int file_error();
// Says on standard error why the file `name` could not be written, after what standard output
// holds so far: "vexorahi: cannot write /the/directory/NAME: Permission denied".
void report_file_error(const char* name);

// The writes and the close of the temporary file. Only tests point them elsewhere, to make a
// write or the close fail where no real disk would.
extern ssize_t (*file_write_op)(int fd, const void* data, size_t bytes);
extern int (*file_close_op)(int fd);

}  // namespace pc
