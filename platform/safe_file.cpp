// Writing a file safely: a temporary file beside it, renamed over its name once complete.
#include "platform/safe_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/options.h"

namespace pc {

ssize_t (*file_write_op)(int fd, const void* data, size_t bytes) = ::write;
int (*file_close_op)(int fd) = ::close;

namespace {

// The file being written. tmpname is empty while no temporary file of ours exists.
char name_of_file[64];
char tmpname[96];
int fd = -1;
unsigned tmpserial = 0;  // with the process id, a fresh temporary name for every try of the run
int last_error = 0;

bool fail(int error) {
    last_error = error;
    discard_file();
    return false;
}

}  // namespace

bool create_file(const char* name) {
    discard_file();
    std::snprintf(name_of_file, sizeof name_of_file, "%s", name);
    // Opening an existing file for writing would fail where the user may not write to it; the
    // rename must not quietly replace such a file either.
    if (::faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0 && errno != ENOENT) return fail(errno);
    // Past a file-size limit the kernel would kill the program mid-write and leave the temporary
    // file behind; ignored, the write fails like one on a full disk and the file is given up.
    std::signal(SIGXFSZ, SIG_IGN);
    // Never open a file that exists already (it could be another program's). Mode 0666 less the
    // umask, as for any new file.
    for (int tries = 0; tries < 100; ++tries) {
        std::snprintf(tmpname, sizeof tmpname, ".%s.%ld.%u", name, static_cast<long>(::getpid()),
                      tmpserial++);
        fd = ::open(tmpname, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return true;
        if (errno != EEXIST) break;
    }
    const int error = errno;
    tmpname[0] = '\0';
    return fail(error);
}

bool write_file_block(const void* block, size_t bytes) {
    const char* p = static_cast<const char*>(block);
    while (bytes > 0) {
        const ssize_t n = file_write_op(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool close_file() {
    // A close can be the first to report that the data did not reach the disk.
    const int closed = file_close_op(fd);
    fd = -1;
    if (closed != 0) return fail(errno);
    if (std::rename(tmpname, name_of_file) != 0) return fail(errno);
    tmpname[0] = '\0';
    return true;
}

void discard_file() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (tmpname[0] != '\0') ::unlink(tmpname);
    tmpname[0] = '\0';
}

int file_error() { return last_error; }

void report_file_error(const char* name) {
    char dir[4096];
    if (::getcwd(dir, sizeof dir) == nullptr) std::snprintf(dir, sizeof dir, ".");
    std::fflush(stdout);
    std::fprintf(stderr, "%s: cannot write %s/%s: %s\n", program_name(), dir, name,
                 std::strerror(last_error));
}

}  // namespace pc
