// The BMP export of the whole picture to VEXORA00.BMP .. VEXORA99.BMP in the current directory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc.h"
#include "present/present.h"
#include "render/render.h"
#include "world/world.h"

namespace {

constexpr int32_t N = MAP_SIZE;
constexpr int32_t FILE_LIMIT = 100;

size_t WriteBlock(const void* block, size_t bytes, FILE* file) {
    return std::fwrite(block, 1, bytes, file);
}
int CloseFile(FILE* file) { return std::fclose(file); }

// The rows of OPT lie MAP_SIZE bytes apart, so moving the picture byte by byte, column by
// column, would write to a new cache line with every byte. It moves in blocks of 16 x 16 held
// in registers instead; every byte lands where the column-by-column loop would put it.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
static_assert(N % 16 == 0);

// Block x0..x0+15, y0..y0+15 of FNL: OPT[(N - 1 - y) * N + x] = FNL[x * N + y].
inline void FlipBlock(int32_t x0, int32_t y0) {
    Bytes16 line[16];
    for (int32_t k = 0; k < 16; ++k) std::memcpy(&line[k], FNL + (x0 + k) * N + y0, 16);
    // Each round interleaves line k with line k + 8. A byte's place, as four line bits and four
    // column bits, rotates by one bit per round: after four rounds lines and columns have
    // changed places, and line k holds image row y0 + k.
    constexpr Bytes16 LOW = {0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23};
    constexpr Bytes16 HIGH = {8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31};
#pragma GCC unroll 4
    for (int round = 0; round < 4; ++round) {
        Bytes16 next[16];
#pragma GCC unroll 8
        for (int32_t k = 0; k < 8; ++k) {
            next[2 * k] = __builtin_shuffle(line[k], line[k + 8], LOW);
            next[2 * k + 1] = __builtin_shuffle(line[k], line[k + 8], HIGH);
        }
#pragma GCC unroll 16
        for (int32_t k = 0; k < 16; ++k) line[k] = next[k];
    }
    for (int32_t k = 0; k < 16; ++k) std::memcpy(OPT + (N - 1 - (y0 + k)) * N + x0, &line[k], 16);
}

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

    // BMP rows run bottom-up: OPT[j * N + x] = FNL[x * N + (N - 1 - j)], file row j being
    // picture row N - 1 - j.
    for (int32_t x0 = 0; x0 < N; x0 += 16)
        for (int32_t y0 = 0; y0 < N; y0 += 16) FlipBlock(x0, y0);

    fname[6] = static_cast<char>('0' + fno / 10);
    fname[7] = static_cast<char>('0' + fno % 10);

    // Opening an existing picture for writing would fail where the user may not write to it; the
    // rename below must not quietly replace such a file either.
    if (faccessat(AT_FDCWD, fname, W_OK, AT_EACCESS) != 0 && errno != ENOENT) FileError(nullptr);

    // Past a file-size limit the kernel would kill the program mid-write and leave the temporary
    // file behind; ignored, the write fails like one on a full disk and the save cleans up.
    std::signal(SIGXFSZ, SIG_IGN);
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
