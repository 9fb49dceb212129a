// Writing a file safely: a temporary file beside it, renamed over its name once complete.
#include "platform/host/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/host/notes.h"
#include "platform/host/signals.h"

namespace host {

const FileOps SYSTEM_FILE_OPS = {::write, ::fsync, ::close, ::rename};
FileOps file_ops = SYSTEM_FILE_OPS;

namespace {

// The file being written. tmpname is empty while no temporary file of ours exists; a signal
// handler reads it, so it only ever holds the name of a file that is ours or none.
char name_of_file[64];
char tmpname[96];
int fd = -1;
// The files finished and waiting for their names, the first `finished` of them; a signal handler
// reads their temporary names as it reads tmpname.
struct Finished {
    char name[64];
    char tmpname[96];
};
Finished finished_files[MOST_FINISHED_FILES];
volatile int finished = 0;
unsigned tmpserial = 0;  // with the process id, a fresh temporary name for every try of the run
int last_error = 0;

// From a signal handler: the temporary file must not outlive a run that ends mid-save.
void remove_temporary() {
    if (tmpname[0] != '\0') ::unlink(tmpname);
    for (int i = 0; i < finished; ++i) ::unlink(finished_files[i].tmpname);
}

bool fail(int error) {
    last_error = error;
    discard_file();
    return false;
}

// A new temporary file of ours, never one that exists already (it could be another program's).
// Mode 0666 less the umask, as for any new file.
bool open_temporary(const char* name) {
    for (int tries = 0; tries < 100; ++tries) {
        char candidate[sizeof tmpname];
        std::snprintf(candidate, sizeof candidate, ".%s.%ld.%u", name,
                      static_cast<long>(::getpid()), tmpserial++);
        host::signals::Held held;
        fd = ::open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            std::memcpy(tmpname, candidate, sizeof tmpname);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// The directory that holds the new name, flushed so that the rename survives a crash.
bool sync_directory() {
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool synced = file_ops.fsync(dir) == 0;
    const int error = errno;
    ::close(dir);
    errno = error;
    return synced;
}

// The digits at the start of `text`, at least one and no leading zero; `text` moves past them.
bool digits(const char*& text, long& value) {
    const char* start = text;
    value = 0;
    while (*text >= '0' && *text <= '9' && text - start < 18) value = value * 10 + (*text++ - '0');
    return text > start && (*start != '0' || text - start == 1);
}

// The process whose temporary file this is: ".VEXORAnn.BMP.<pid>.<n>", or the same of one of
// the terrain's files beside the picture, as a save of this program names them. 0 for any other
// name.
long owner_of(const char* entry) {
    if (std::strncmp(entry, ".VEXORA", 7) != 0) return 0;
    const char* p = entry + 7;
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return 0;
    p += 2;
    const char* kind = nullptr;
    for (const char* k : {".BMP.", "-height.png.", "-height.r16.", "-materials.png.", ".glb."})
        if (std::strncmp(p, k, std::strlen(k)) == 0) kind = k;
    if (kind == nullptr) return 0;
    p += std::strlen(kind);
    long pid = 0, serial = 0;
    if (!digits(p, pid) || *p++ != '.' || !digits(p, serial) || *p != '\0') return 0;
    return pid;
}

// What runs that were killed mid-save (SIGKILL, a crash of the machine) left of their pictures:
// the temporary files of ours whose process is gone. Another user's, and those of a process that
// still runs, stay.
void remove_stale_temporaries() {
    DIR* dir = ::opendir(".");
    if (dir == nullptr) return;
    while (const dirent* e = ::readdir(dir)) {
        const long pid = owner_of(e->d_name);
        if (pid <= 0 || pid == ::getpid()) continue;
        struct stat st {};
        if (::lstat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        ::unlink(e->d_name);
    }
    ::closedir(dir);
}

}  // namespace

bool create_file(const char* name) {
    static const bool cleanup_registered = (host::signals::on_emergency(remove_temporary), true);
    (void)cleanup_registered;
    if (fd >= 0 || finished == MOST_FINISHED_FILES) discard_file();
    std::snprintf(name_of_file, sizeof name_of_file, "%s", name);
    // Opening an existing file for writing would fail where the user may not write to it; the
    // rename must not quietly replace such a file either.
    if (::faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0 && errno != ENOENT) return fail(errno);
    // A directory of the name would refuse the rename only once the file is written; in a save
    // of several files, the others would have been written for nothing.
    struct stat there {};
    if (::stat(name, &there) == 0 && S_ISDIR(there.st_mode)) return fail(EISDIR);
    // Past a file-size limit the kernel would kill the program mid-write and leave the temporary
    // file behind; ignored, the write fails like one on a full disk and the file is given up.
    std::signal(SIGXFSZ, SIG_IGN);
    remove_stale_temporaries();
    if (!open_temporary(name)) return fail(errno);
    return true;
}

bool write_file_block(const void* block, size_t bytes) {
    const char* p = static_cast<const char*>(block);
    while (bytes > 0) {
        const ssize_t n = file_ops.write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool close_file() { return finish_file() && commit_files(); }

bool finish_file() {
    // The file it replaces keeps its permission bits, and its owner where the program may give
    // it (only root may, and only then does it matter).
    struct stat old {};
    if (::stat(name_of_file, &old) == 0 && S_ISREG(old.st_mode)) {
        if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
        if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) return fail(errno);
    }
    // On the disk before it takes the name, or a crash of the machine could leave the name on
    // an empty file; a close can be the first to report that the data did not get there.
    if (file_ops.fsync(fd) != 0) return fail(errno);
    const int closed = file_ops.close(fd);
    fd = -1;
    if (closed != 0) return fail(errno);
    host::signals::Held held;
    Finished& f = finished_files[finished];
    std::memcpy(f.name, name_of_file, sizeof f.name);
    std::memcpy(f.tmpname, tmpname, sizeof f.tmpname);
    finished = finished + 1;
    tmpname[0] = '\0';
    return true;
}

bool commit_files() {
    int done = 0;
    for (; done < finished; ++done) {
        Finished& f = finished_files[done];
        std::memcpy(name_of_file, f.name, sizeof name_of_file);
        if (file_ops.rename(f.tmpname, f.name) != 0) break;
    }
    if (done < finished) {
        const int error = errno;
        host::signals::Held held;
        // The renamed ones are complete under their names; the rest are given up.
        for (int i = 0; i + done < finished; ++i) finished_files[i] = finished_files[i + done];
        finished = finished - done;
        return fail(error);
    }
    {
        host::signals::Held held;
        finished = 0;
    }
    // The files are complete under their names; a directory that cannot be flushed (some file
    // systems refuse) does not undo that.
    sync_directory();
    return true;
}

void discard_file() {
    host::signals::Held held;
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (tmpname[0] != '\0') ::unlink(tmpname);
    tmpname[0] = '\0';
    for (int i = 0; i < finished; ++i) ::unlink(finished_files[i].tmpname);
    finished = 0;
}

bool give_up_file(int error) { return fail(error); }

const char* file_name() { return name_of_file; }

int file_error() { return last_error; }

void report_file_error(const char* name) {
    char dir[4096];
    const bool dir_known = ::getcwd(dir, sizeof dir) != nullptr;
    const bool dir_gone = !dir_known && errno == ENOENT;
    if (!dir_known) std::snprintf(dir, sizeof dir, ".");
    std::fflush(stdout);
    if (dir_gone && last_error == ENOENT)
        std::fprintf(stderr, "%s: cannot write %s: the current directory was removed\n",
                     program_name(), name);
    else
        std::fprintf(stderr, "%s: cannot write %s/%s: %s\n", program_name(), dir, name,
                     std::strerror(last_error));
}

namespace {
void (*saved_hook)(const char*, bool) = nullptr;
}

void picture_saved(const char* name, bool last) {
    if (saved_hook != nullptr) saved_hook(name, last);
}

void on_picture_saved(void (*hook)(const char* name, bool last)) { saved_hook = hook; }

std::string saved_title(const char* program_title, const char* name, bool last, bool utf8) {
    const char* dash = utf8 ? " \u2013 " : " - ";
    std::string title = std::string(program_title) + dash + "saved " + name;
    if (last) title += std::string(dash) + "BMP file limit reached!";
    return title;
}

}  // namespace host
