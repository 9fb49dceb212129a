// Landscape synthesis: the height map, the surface classes and the shadows.
#pragma once

#include <cstdint>

// A new random height map in MAP, seeds between MIN_HGHT and MAX_HGHT - 1.
void LandGen();
// A random height between two random heights, one within each pair of points (P1, P4) and
// (P2, P3). Reads MAP, draws three values.
int32_t MP(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
           int32_t y4);
// A lit cell code for every point of MAP into CLR; one jitter draw per point.
void Colour();
// Marks the cells of CLR that the terrain hides from the sun (ldx, ldy).
void Shadow();
// Colour, then Shadow: the same codes and draws, on several threads in fewer steps.
void ColourAndShadow();

// What a stage that only reads the final cell codes takes from Shadow as it finishes them, so
// that it reads each stretch of the grids while it is still in the cache. `begin` comes first,
// with the stream's state after all of Shadow's draws; then, part by part, `cells(part, x, ylo,
// yhi, dx)` says that the rows ylo .. yhi of line x are final (no later walk changes them), and
// that the part's next stretch, if it has one, lies on line x + dx. A part's calls come one after
// the other on one thread; different parts' calls may come at the same time, on other threads.
struct FinalCells {
    void (*begin)(uint64_t state);
    void (*cells)(int32_t part, int32_t x, int32_t ylo, int32_t yhi, int32_t dx);
};
// ColourAndShadow with the lane loops, every cell handed on to `then` once it is final, in the
// same fork-joins as the shadow's own work; false where it only took ColourAndShadow and handed
// nothing on, as it does where that measured faster. Only while the lane loops are on.
bool ColourAndShadowThen(const FinalCells& then);
// Whether ColourAndShadowThen hands the cells on from Shadow's sweep too (a sun with an x
// component), on one thread and on several; off, since it measured slower, and on for its check.
extern bool cells_from_sweep;
// Walks one ray away from the sun from (x, y), carrying the shadow line.
void ShadowTrace(int32_t x, int32_t y);
