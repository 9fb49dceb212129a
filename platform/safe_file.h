// Writing a file that is never seen half written: its blocks go to a hidden temporary file beside
// it, which takes the file's name only once it is complete and on the disk. Until then an older
// file of that name stays as it was, and however the run ends (an error, a signal) nothing of
// ours is left behind. One file at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace pc {

// Starts the file `name` in the current directory. False when it cannot be made: a file of that
// name that the user may not write to, or no temporary file beside it. The temporary files that
// runs killed mid-save left in the directory (ours, their process gone) are removed first.
bool create_file(const char* name);
// Appends one block. False when not all of it could be written.
bool write_file_block(const void* block, size_t bytes);
// Completes the file: flushed to the disk, closed, given the permission bits (and, where the
// program may, the owner) of the file it replaces, renamed over its name, and the rename itself
// flushed to the disk with the directory. False when a step fails.
bool close_file();
// Gives the file up: the temporary file is removed and an older file of the name stays as it was.
// Does nothing when no file is being written.
void discard_file();
// Why the last of the calls above failed, as an errno value.
int file_error();
// Says on standard error why the file `name` could not be written, after what standard output
// holds so far: "vexorahi: cannot write /the/directory/NAME: Permission denied".
void report_file_error(const char* name);

// The system calls of a save, in the order a save makes them. Only tests point them elsewhere, to
// make one fail where no real disk would or to see their order.
struct FileOps {
    ssize_t (*write)(int fd, const void* data, size_t bytes);
    int (*fsync)(int fd);  // the file, then its directory
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
};
extern FileOps file_ops;
// The calls of the system.
extern const FileOps SYSTEM_FILE_OPS;

}  // namespace pc
