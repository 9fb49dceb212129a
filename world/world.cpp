// The world state's definitions and starting values.
#include "world/world.h"

int32_t L_DIR = DEF_L_DIR;
int32_t MIN_HGHT = DEF_MIN_HGHT;
int32_t MAX_HGHT = DEF_MAX_HGHT;
int32_t LEV_SEA = DEF_LEV_SEA;
int32_t LIM_SND = DEF_LIM_SND;
int32_t LIM_FOL = DEF_LIM_FOL;
int32_t LIM_GRS = DEF_LIM_GRS;
int32_t LEV_SNW = DEF_LEV_SNW;
int32_t DEN_FOL = DEF_DEN_FOL;
int32_t SLT_MOD = DEF_SLT_MOD;
int32_t rendmd = START_RENDMD;

const int32_t L_XDIR[9] = {-1, 0, 1, -1, 0, 1, -1, 0, 1};
const int32_t L_YDIR[9] = {1, 1, 1, 0, 0, 0, -1, -1, -1};

int32_t vomode = START_VOMODE;
int32_t frstmp = START_FRSTMP;
int32_t fno = START_FNO;
char fname[13] = START_FNAME;
uint8_t keychr = 0;
int32_t ldx = 0, ldy = 0;
uint8_t* scrptr = nullptr;
int32_t pp = 0;
pc::REGS r = {};

// The grids' block (world.h): a section of its own, aligned by its first grid and laid out in the
// order written here (this file is compiled with -fno-toplevel-reorder), then where they fill no
// huge page the padding to the next huge page boundary, which is never used (one byte elsewhere).
#if VEXORA_GRID_BLOCK
#define GRID_BLOCK alignas(host::HUGE_PAGE_BYTES) __attribute__((section(".bss.vexora_grids")))
#define IN_GRID_BLOCK __attribute__((section(".bss.vexora_grids")))
#else
#define GRID_BLOCK
#define IN_GRID_BLOCK
#endif
GRID_BLOCK int32_t MAP[GRID_CELLS];
IN_GRID_BLOCK int8_t CLR[GRID_CELLS];
IN_GRID_BLOCK uint8_t FNL[MAP_SIZE * MAP_SIZE];
IN_GRID_BLOCK uint8_t OPT[MAP_SIZE * MAP_SIZE];
#if VEXORA_GRID_BLOCK
IN_GRID_BLOCK uint8_t scrbuf_gap[SCRBUF_GAP];
#endif
IN_GRID_BLOCK uint8_t scrbuf[64000];
IN_GRID_BLOCK int32_t NEXT_LINES[NEXT_LINES_PARTS][MAP_STRIDE];
#if VEXORA_GRID_BLOCK
IN_GRID_BLOCK uint8_t grid_block_padding[GRID_PADDING_BYTES > 0 ? GRID_PADDING_BYTES : 1];
#endif
uint8_t palette[1024];

namespace {
// Little-endian fields of the BMP header: file size, pixel offset 1078, a 40-byte information
// header, width and height MAP_SIZE, one plane, 8 bits, no compression, the pixel data size, no
// resolution, 256 colours used and important.
constexpr uint8_t byte_of(int32_t v, int k) { return static_cast<uint8_t>((v >> (8 * k)) & 0xFF); }
constexpr int32_t FSZ = BMP_FILE_BYTES, PSZ = BMP_PIXEL_BYTES, N = MAP_SIZE;
}  // namespace

const uint8_t bmphead1[18] = {'B',
                              'M',
                              byte_of(FSZ, 0),
                              byte_of(FSZ, 1),
                              byte_of(FSZ, 2),
                              byte_of(FSZ, 3),
                              0,
                              0,
                              0,
                              0,
                              0x36,
                              0x04,
                              0,
                              0,
                              40,
                              0,
                              0,
                              0};
const uint8_t bmphead2[18] = {byte_of(N, 0),
                              byte_of(N, 1),
                              0,
                              0,
                              byte_of(N, 0),
                              byte_of(N, 1),
                              0,
                              0,
                              1,
                              0,
                              8,
                              0,
                              0,
                              0,
                              0,
                              0,
                              byte_of(PSZ, 0),
                              byte_of(PSZ, 1)};
const uint8_t bmphead3[18] = {
    byte_of(PSZ, 2), byte_of(PSZ, 3), 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
