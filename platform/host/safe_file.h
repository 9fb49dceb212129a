// Writing a file that is never seen half written: its blocks go to a hidden temporary file beside
// it, which takes the file's name only once it is complete and on the disk. Until then an older
// file of that name stays as it was, and however the run ends (an error, a signal) nothing of
// ours is left behind. One file is written at a time; a save of several files completes each in
// turn (finish_file) and gives them all their names at the end (commit_files), so that a failure
// in any of them leaves every older file as it was.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace host {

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
// Completes the file as close_file does, but keeps it under its temporary name until
// commit_files; at most MOST_FINISHED_FILES wait at a time.
inline constexpr int MOST_FINISHED_FILES = 8;
bool finish_file();
// Gives every finished file its name, in the order they were finished, then flushes the
// directory. False when a rename fails; the files not yet renamed are then removed.
bool commit_files();
// Gives the file up, and every finished file not yet committed: the temporary files are removed
// and older files of the names stay as they were. Does nothing when no file is being written.
void discard_file();
// Gives the file up as discard_file does, for the reason `error` (an errno value); false.
bool give_up_file(int error);
// The name of the file being written, or of the one that failed.
const char* file_name();
// Why the last of the calls above failed, as an errno value.
int file_error();
// Says on standard error why the file `name` could not be written, after what standard output
// holds so far: "vexorahi: cannot write /the/directory/NAME: Permission denied".
void report_file_error(const char* name);

// Called by the save once the picture `name` is complete on the disk; `last` when it was the last
// one the run may save. The front end shows it (the terminal's window title, the window's title
// bar), without touching the screens.
void picture_saved(const char* name, bool last);
// The front end's hook for picture_saved, nullptr for none.
void on_picture_saved(void (*hook)(const char* name, bool last));
// The title that tells of it: "VEX ORA HiRes – saved VEXORA03.BMP", after the last picture with
// the program's own message "BMP file limit reached!" after it; with a plain hyphen where the
// terminal takes only ASCII.
std::string saved_title(const char* program_title, const char* name, bool last, bool utf8);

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

}  // namespace host
