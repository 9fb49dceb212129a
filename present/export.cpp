// The BMP export of the whole picture to VEXORA00.BMP .. VEXORA99.BMP in the current directory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "control/world.h"
#include "present/present.h"
#include "render/render.h"

namespace {

constexpr int32_t N = MAP_SIZE;
constexpr int32_t FILE_LIMIT = 100;

size_t WriteBlock(const void* block, size_t bytes, FILE* file) {
    return std::fwrite(block, 1, bytes, file);
}
int CloseFile(FILE* file) { return std::fclose(file); }

// The picture is written under a name of its own next to the real one and renamed over it only
// when complete, so a failed save leaves neither half a picture nor a lost old one. Empty while
// no temporary file of ours exists.
char tmpname[64];
unsigned tmpserial = 0;  // with the process id, a fresh temporary name for every try of the run

// Creates the temporary file, never opening one that exists already (it could be another
// program's). Mode 0666 less the umask, as for the picture itself.
FILE* OpenTemporary() {
    for (int tries = 0; tries < 100; ++tries) {
        std::snprintf(tmpname, sizeof tmpname, ".%s.%ld.%u", fname, static_cast<long>(getpid()),
                      tmpserial++);
        FILE* file = std::fopen(tmpname, "wbx");
        if (file != nullptr) return file;
        if (errno != EEXIST) break;
    }
    tmpname[0] = '\0';
    return nullptr;
}

// Every failure of a save is the one the user knows: the picture could not be written. Nothing of
// ours stays behind, and the run ends without its farewell.
[[noreturn]] void FileError(FILE* open_file) {
    if (open_file != nullptr) std::fclose(open_file);
    if (tmpname[0] != '\0') std::remove(tmpname);
    tmpname[0] = '\0';
    SetTextMode();
    std::printf("File Error - couldn't write %s\n", fname);
    std::exit(1);
}

}  // namespace

// The file operations of a save. Only tests point them elsewhere (tests/export_seam.h), to make
// a write or the close fail where no real disk would.
size_t (*ExportWrite)(const void* block, size_t bytes, FILE* file) = WriteBlock;
int (*ExportClose)(FILE* file) = CloseFile;

void SaveImage() {
    // A fresh colour table for the file. The write index is left where it stands: after the full
    // load on entering Preview mode it is back at entry 0, so the screen keeps its colours.
    SetupPalette();

    // BMP rows run bottom-up: file row j is picture row N - 1 - j.
    for (int32_t x = 0; x < N; ++x)
        for (int32_t j = 0; j < N; ++j) OPT[j * N + x] = FNL[x * N + (N - 1 - j)];

    fname[6] = static_cast<char>('0' + fno / 10);
    fname[7] = static_cast<char>('0' + fno % 10);

    // Opening an existing picture for writing would fail where the user may not write to it; the
    // rename below must not quietly replace such a file either.
    if (faccessat(AT_FDCWD, fname, W_OK, AT_EACCESS) != 0 && errno != ENOENT) FileError(nullptr);

    FILE* file = OpenTemporary();
    if (file == nullptr) FileError(nullptr);
    bool written = ExportWrite(bmphead1, sizeof bmphead1, file) == sizeof bmphead1 &&
                   ExportWrite(bmphead2, sizeof bmphead2, file) == sizeof bmphead2 &&
                   ExportWrite(bmphead3, sizeof bmphead3, file) == sizeof bmphead3 &&
                   ExportWrite(palette, sizeof palette, file) == sizeof palette &&
                   ExportWrite(OPT, sizeof OPT, file) == sizeof OPT;
    if (!written) FileError(file);
    // A close can be the first to report that the data did not reach the disk.
    if (ExportClose(file) != 0) FileError(nullptr);
    if (std::rename(tmpname, fname) != 0) FileError(nullptr);
    tmpname[0] = '\0';

    ++fno;
    if (fno >= FILE_LIMIT) {
        SetTextMode();
        std::printf("BMP file limit reached!\n");
        vomode = 0;
    }
}
