// The satellite and the isometric view of the landscape, cell by cell, and the choice of loops.
//
// Both views visit the cells row by row, y outer and x inner. That order decides which value of
// the random stream each cell receives and, in the isometric view, which cell's pixel lies on top.
#include "render/views.h"
#include "platform/pc/rand_lanes.h"

#include <cstdint>
#include <cstring>

#include "platform/compute/lanes.h"
#include "platform/compute/threads.h"
#include "platform/pc/pc.h"
#include "render/light_rule.h"
#include "render/render.h"
#include "world/world.h"

namespace {

constexpr int32_t N = MAP_SIZE;
constexpr int32_t S = MAP_STRIDE;
constexpr int32_t ROW = N - 1;  // cells drawn in one row

uint8_t& Pixel(int32_t u, int32_t v) { return FNL[u * N + v]; }

// The rows y0 .. y1 - 1 of the satellite view, with the draws of the stream in state `st`.
void SatelliteRows(int32_t y0, int32_t y1, uint64_t& st) {
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = 1; x < N; ++x)
            Pixel(x, y) = static_cast<uint8_t>(LightOf(x, y, pc::DrawAt(st)));
}

void Render2DPlain() { SatelliteRows(1, N, pc::rand_state); }

// One cell of the isometric view, with its draws from the stream in state `st`.
void IsometricCell(int32_t x, int32_t y, uint64_t& st) {
    const int32_t cls = CLR[x * S + y] / 8;
    const bool tree = cls == CL_TREE1 || cls == CL_TREE2;
    // The place on the ground, an eighth of a row per step of x + y.
    const int32_t u = (N + x - y) / 2;
    const int32_t g = N / 4 + (3 * (x + y)) / 8;
    int32_t e = MAP[x * S + y] - LEV_SEA;
    if (e < 0) e = 0;  // water lies flat at the sea level
    if (tree) e += pc::DrawAt(st) % TREE_LIFT_SPAN + TREE_LIFT_BASE;
    const int32_t v = g - e / ISO_UNITS_PER_ROW;
    const uint8_t colour = static_cast<uint8_t>(LightOf(x, y, pc::DrawAt(st)));
    Pixel(u, v) = colour;
    if (tree)
        for (int32_t k = v + 1; k <= v + TREE_STROKE && k <= N - 1; ++k) Pixel(u, k) = colour;
    // A cell of the two front edges cuts its image column off below it.
    if (x == N - 1 || y == N - 1)
        for (int32_t k = v; k <= N - 1; ++k) Pixel(u, k) = BACKDROP;
}

// Every empty pixel between the top and the lowest drawn pixel of an image column takes the
// colour of the nearest drawn pixel above it, so that slopes and cliffs show solid.
void FillColumn(int32_t u) {
    int32_t lowest = N - 1;
    while (Pixel(u, lowest) == BACKDROP && lowest > 1) --lowest;
    uint8_t carried = BACKDROP;
    for (int32_t v = 1; v < lowest; ++v) {
        if (Pixel(u, v) == BACKDROP)
            Pixel(u, v) = carried;
        else
            carried = Pixel(u, v);
    }
}

void Render3DPlain() {
    for (int32_t i = 0; i < N * N; ++i) FNL[i] = BACKDROP;
    for (int32_t y = 1; y < N; ++y)
        for (int32_t x = 1; x < N; ++x) IsometricCell(x, y, pc::rand_state);
    for (int32_t u = 1; u < N; ++u) FillColumn(u);
}

// ---- On several threads -------------------------------------------------------------------------
//
// The satellite view splits the grid into runs of columns (the lane loops) or of rows (the plain
// ones); each part starts every row at the draw that row-by-row order gives its first cell.
//
// The isometric view splits the picture into bands of whole image columns, and each part draws
// the cells that land in its band, in the visiting order: within an image column the same cells
// paint the same pixels in the same order, so every pixel's last writer is the one it has in
// row-by-row order. A row's cells fall into the bands from left to right, so the draws of a row
// are taken band after band: each part starts each row past the cells of the bands before its
// own, one draw for each and one more for each tree among them.

// Each thread's scratch while it draws a part (compute::thread_index), and each part's count of
// trees, which the parts after it read; apart from the others' by whole cache lines.
struct alignas(64) ThreadRows {
    uint64_t lane[N + 1];  // the stream's state of each row
    int32_t place[N + 1];  // where the isometric view's cells land
};
ThreadRows thread_rows[compute::MOST_THREADS];
struct alignas(64) PartRows {
    int16_t trees[N + 1];  // tree cells of each row in the part's band
};
PartRows part_rows[compute::MOST_THREADS];
uint64_t row_start[N + 1];  // the state at each row's first draw

void Render2DInParts(int32_t parts) {
    const uint64_t start = pc::rand_state;
    compute::parallel_for(parts, [start, parts](int32_t k) {
        const int32_t first = 1 + compute::share_start(k, parts, ROW);
        const int32_t end = 1 + compute::share_start(k + 1, parts, ROW);
        if (compute::lanes_on) {
            const pc::RandJump row = pc::rand_jump(ROW);
            uint64_t* lane = thread_rows[compute::thread_index()].lane;
            lane[1] = pc::rand_state_after(start, static_cast<uint64_t>(first - 1));
            for (int32_t y = 1; y < N; ++y) lane[y + 1] = lane[y] * row.mult + row.plus;
            SatelliteColumnsLanes(first, end, lane);
        } else {
            uint64_t st = pc::rand_state_after(start, static_cast<uint64_t>(first - 1) * ROW);
            SatelliteRows(first, end, st);
        }
    });
    pc::rand_state = pc::rand_state_after(start, static_cast<uint64_t>(ROW) * ROW);
}

// Bands of about the same number of cells: an image column near the middle holds up to
// 2 (N - 1) cells, one near either side only a few. Band k is the image columns u[k] .. u[k + 1]
// - 1; the first band starts at column 0, which no cell reaches, and the last ends at N.
struct Bands {
    int32_t u[compute::MOST_THREADS + 1];
};

Bands BandsOf(int32_t parts) {
    auto cells = [](int32_t u) {
        int32_t n = 0;
        for (int32_t d = 2 * u - N; d <= 2 * u - N + 1; ++d) {  // the cells with x - y = d
            const int32_t off = d < 0 ? -d : d;
            if (off <= N - 2) n += N - 1 - off;
        }
        return n;
    };
    const int64_t total = static_cast<int64_t>(ROW) * ROW;
    Bands b;
    b.u[0] = 0;
    int32_t k = 1;
    int64_t sum = 0;
    for (int32_t u = 0; u < N && k < parts; ++u) {
        sum += cells(u);
        while (k < parts && sum * parts >= total * k) b.u[k++] = u + 1;
    }
    while (k <= parts) b.u[k++] = N;
    return b;
}

void CountBandTreesPlain(int32_t u0, int32_t u1, int16_t* trees) {
    for (int32_t y = 0; y <= N; ++y) trees[y] = 0;
    for (int32_t x = 1; x < N; ++x)
        for (int32_t y = BandFirstRow(x, u1); y <= BandLastRow(x, u0); ++y) {
            const int32_t cls = CLR[x * S + y] / 8;
            trees[y] = static_cast<int16_t>(trees[y] + (cls == CL_TREE1 || cls == CL_TREE2));
        }
}

void Render3DInParts(int32_t parts) {
    const Bands b = BandsOf(parts);
    compute::parallel_for(parts, [&b](int32_t k) {
        const int32_t u0 = b.u[k], u1 = b.u[k + 1];
        std::memset(&FNL[u0 * N], BACKDROP, static_cast<size_t>(u1 - u0) * N);
        if (compute::lanes_on)
            CountBandTreesLanes(u0, u1, part_rows[k].trees);
        else
            CountBandTreesPlain(u0, u1, part_rows[k].trees);
    });
    row_start[1] = pc::rand_state;
    for (int32_t y = 1; y < N; ++y) {
        int32_t trees = 0;
        for (int32_t k = 0; k < parts; ++k) trees += part_rows[k].trees[y];
        row_start[y + 1] = pc::rand_state_after(row_start[y], static_cast<uint64_t>(ROW + trees));
    }
    compute::parallel_for(parts, [&b](int32_t k) {
        const int32_t u0 = b.u[k], u1 = b.u[k + 1];
        uint64_t* lane = thread_rows[compute::thread_index()].lane;
        for (int32_t y = 1; y < N; ++y) {
            // The band's cells of row y are x = y + 2 u0 - N .. y + 2 u1 - N - 1.
            int32_t first = y + 2 * u0 - N;
            if (first < 1) first = 1;
            if (first > N - 1 || first > y + 2 * u1 - N - 1) continue;
            int32_t before = first - 1;
            for (int32_t q = 0; q < k; ++q) before += part_rows[q].trees[y];
            lane[y] = pc::rand_state_after(row_start[y], static_cast<uint64_t>(before));
        }
        if (compute::lanes_on) {
            IsometricBandLanes(u0, u1, lane, thread_rows[compute::thread_index()].place);
        } else {
            for (int32_t y = 1; y < N; ++y) {
                int32_t first = y + 2 * u0 - N, last = y + 2 * u1 - N - 1;
                if (first < 1) first = 1;
                if (last > N - 1) last = N - 1;
                uint64_t st = lane[y];
                for (int32_t x = first; x <= last; ++x) IsometricCell(x, y, st);
            }
        }
        for (int32_t u = u0 < 1 ? 1 : u0; u < u1; ++u) {
            if (compute::lanes_on)
                FillGapsLanes(u);
            else
                FillColumn(u);
        }
    });
    pc::rand_state = row_start[N];
}

// The satellite view column by column, each row with its own place in the stream, one cell at a
// time: the lane loops' order with single values, the shade's rule inline (the page's plain
// build takes this; there a call for every cell cost a fifth of the view).
void SatelliteColumnsPlain() {
    const pc::RandJump row = pc::rand_jump(ROW);
    uint64_t* lane = thread_rows[0].lane;
    const uint64_t start = pc::rand_state;
    lane[1] = start;
    for (int32_t y = 1; y < N - 1; ++y) lane[y + 1] = lane[y] * row.mult + row.plus;
    for (int32_t x = 1; x < N; ++x)
        for (int32_t y = 1; y < N; ++y)
            Pixel(x, y) = static_cast<uint8_t>(LightRule(x, y, pc::DrawAt(lane[y])));
    pc::rand_state = pc::rand_state_after(start, static_cast<uint64_t>(ROW) * ROW);
}

}  // namespace

void Render2D() {
    if (const int32_t parts = compute::parts(); parts > 1)
        Render2DInParts(parts);
    else if (compute::lanes_on)
        Render2DLanes();
    else if (compute::along_lines)
        SatelliteColumnsPlain();
    else
        Render2DPlain();
}

void Render3D() {
    if (const int32_t parts = compute::parts(); parts > 1)
        Render3DInParts(parts);
    else if (compute::lanes_on)
        Render3DLanes();
    else
        Render3DPlain();
}
