// The terrain's files beside a saved picture: VEXORAnn-height.png, VEXORAnn-height.r16,
// VEXORAnn-materials.png and VEXORAnn.glb.
#include "present/terrain.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/libraries.h"
#include "platform/host/notes.h"
#include "platform/host/safe_file.h"
#include "platform/pc/pc.h"
#include "render/render.h"
#include "world/world.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the raw heights and the mesh are written as they lie in memory");

int32_t terrain_on = 0;
int32_t terrain_error_cm = DEF_TERRAIN_ERROR_CM;
uint16_t terrain_heights[TERRAIN_SIDE * TERRAIN_SIDE];

namespace {

constexpr int32_t N = MAP_SIZE;
constexpr int32_t G = TERRAIN_SIDE;
constexpr int32_t S = MAP_STRIDE;

// The class of every pixel of the picture, row by row.
uint8_t materials[N * N];
// The satellite picture, row by row, drawn aside when the screen shows the isometric view.
uint8_t satellite[N * N];

inline int32_t H(int32_t x, int32_t y) { return terrain_heights[y * G + x]; }

// ---- PNG through libpng ----------------------------------------------------------------------

// The satellite picture as a PNG, for the mesh's texture.
constexpr size_t TEXTURE_CAPACITY = size_t{N} * N * 2 + 65536;
uint8_t texture_png[TEXTURE_CAPACITY];
size_t texture_bytes = 0;

// libpng, loaded with the first of the terrain's files (platform/host/libraries.h).
const host::PngFunctions* lib = nullptr;

// The file being written can be written as a PNG; when libpng cannot be loaded, the file is
// given up and the line that says why comes at the end of the run.
bool PngReady() {
    if (lib != nullptr) return true;
    std::string why;
    lib = host::png(why);
    if (lib != nullptr) return true;
    host::note_at_end("%s: %s", host::program_name(), why.c_str());
    return host::give_up_file(ELIBACC);
}

[[noreturn]] void PngFailed(png_structp png, png_const_charp) {
    lib->longjmp(png, 1);
    __builtin_unreachable();  // libpng's longjmp does not return
}
void PngWarned(png_structp, png_const_charp) {}
void PngToFile(png_structp png, png_bytep data, size_t bytes) {
    if (!host::write_file_block(data, bytes)) lib->error(png, "write");
}
void PngToTexture(png_structp png, png_bytep data, size_t bytes) {
    if (bytes > TEXTURE_CAPACITY - texture_bytes) lib->error(png, "texture too large");
    std::memcpy(texture_png + texture_bytes, data, bytes);
    texture_bytes += bytes;
}
void PngFlush(png_structp) {}

struct PngImage {
    int32_t side;
    int bit_depth, colour_type, filter;
    const uint8_t* pixels;  // rows of side samples
    const png_color* colours;
    int n_colours;
    png_text* text;
    int n_text;
};

// Fast settings: a save must stay quick. Run-length matches only, one filter for every row.
// After PngReady.
bool WritePng(const PngImage& im, png_rw_ptr sink) {
    png_structp png =
        lib->create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFailed, PngWarned);
    if (png == nullptr) return false;
    png_infop info = lib->create_info_struct(png);
    // What png_jmpbuf stands for.
    if (info == nullptr || setjmp(*lib->set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf)))) {
        lib->destroy_write_struct(&png, &info);
        return false;
    }
    lib->set_write_fn(png, nullptr, sink, PngFlush);
    lib->set_compression_strategy(png, Z_RLE);
    lib->set_compression_level(png, 1);
    lib->set_filter(png, PNG_FILTER_TYPE_BASE, im.filter);
    lib->set_IHDR(png, info, static_cast<png_uint_32>(im.side), static_cast<png_uint_32>(im.side),
                  im.bit_depth, im.colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                  PNG_FILTER_TYPE_BASE);
    if (im.colours != nullptr) lib->set_PLTE(png, info, im.colours, im.n_colours);
    if (im.text != nullptr) lib->set_text(png, info, im.text, im.n_text);
    lib->write_info(png, info);
    if (im.bit_depth == 16) lib->set_swap(png);  // the samples lie little-endian in memory
    const size_t row_bytes = static_cast<size_t>(im.side) * (im.bit_depth / 8);
    for (int32_t y = 0; y < im.side; ++y)
        lib->write_row(png, const_cast<png_bytep>(im.pixels + y * row_bytes));
    lib->write_end(png, nullptr);
    lib->destroy_write_struct(&png, &info);
    return true;
}

// One tEXt chunk (ImageMagick reads those, not iTXt).
png_text Text(const char* key, char* value) {
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<char*>(key);
    t.text = value;
    return t;
}

// The full colour of each class: the top of its ramp in the palette.
void ClassColours(png_color* colours) {
    for (int32_t c = 0; c < 8; ++c) {
        const uint8_t* e = &palette[4 * (c * 32 + 31)];
        colours[c] = png_color{e[2], e[1], e[0]};
    }
}

// The palette as PNG colours.
void PictureColours(png_color* colours) {
    for (int32_t i = 0; i < 256; ++i)
        colours[i] = png_color{palette[4 * i + 2], palette[4 * i + 1], palette[4 * i]};
}

bool WriteHeightPng(const char* name) {
    int32_t lowest = 65535, highest = 0;
    for (int32_t i = 0; i < G * G; ++i) {
        if (terrain_heights[i] < lowest) lowest = terrain_heights[i];
        if (terrain_heights[i] > highest) highest = terrain_heights[i];
    }
    static char software[] = "VEX ORA " VEXORA_PROFILE_NAME;
    static char rule[] =
        "metres = 0.0762 x value; value = 4 x height in feet; value 0 is 0 m; the same for "
        "every landscape";
    static char per_value[] = "0.0762";
    char per_cell[16], sea[32], low[32], high[32];
    std::snprintf(per_cell, sizeof per_cell, "%d", static_cast<int>(TERRAIN_METRES_PER_CELL));
    const int32_t sea_value = LEV_SEA * TERRAIN_VALUES_PER_UNIT;
    std::snprintf(sea, sizeof sea, "%.4f", sea_value * TERRAIN_METRES_PER_VALUE);
    std::snprintf(low, sizeof low, "%.4f", lowest * TERRAIN_METRES_PER_VALUE);
    std::snprintf(high, sizeof high, "%.4f", highest * TERRAIN_METRES_PER_VALUE);
    png_text text[] = {Text("Software", software),
                       Text("Height rule", rule),
                       Text("Metres per value", per_value),
                       Text("Metres per cell", per_cell),
                       Text("Sea level", sea),
                       Text("Lowest height", low),
                       Text("Highest height", high)};
    const PngImage im = {G,
                         16,
                         PNG_COLOR_TYPE_GRAY,
                         PNG_FILTER_UP,
                         reinterpret_cast<const uint8_t*>(terrain_heights),
                         nullptr,
                         0,
                         text,
                         static_cast<int>(sizeof text / sizeof text[0])};
    return host::create_file(name) && PngReady() && WritePng(im, PngToFile) && host::finish_file();
}

bool WriteHeightRaw(const char* name) {
    return host::create_file(name) &&
           host::write_file_block(terrain_heights, sizeof terrain_heights) && host::finish_file();
}

bool WriteMaterialsPng(const char* name) {
    for (int32_t y = 0; y < N; ++y)
        for (int32_t x = 0; x < N; ++x)
            materials[y * N + x] = static_cast<uint8_t>(CLR[x * S + y] / 8);
    png_color colours[8];
    ClassColours(colours);
    static char software[] = "VEX ORA " VEXORA_PROFILE_NAME;
    static char classes[] =
        "0 sea, 1 surf, 2 sand, 3 rock, 4 grass, 5 trees (first kind), 6 trees (second kind), "
        "7 snow";
    png_text text[] = {Text("Software", software), Text("Classes", classes)};
    const PngImage im = {N,    8, PNG_COLOR_TYPE_PALETTE, PNG_FILTER_NONE, materials, colours, 8,
                         text, 2};
    return host::create_file(name) && PngReady() && WritePng(im, PngToFile) && host::finish_file();
}

// ---- The satellite picture, drawn aside ---------------------------------------------------------

// The picture the satellite view shows. When the screen shows it, that is FNL; otherwise it is
// drawn here with a copy of the random stream, which itself stays where it stands. Row 0 and
// column 0, which no view draws, repeat their neighbours.
void SatelliteAside() {
    if (rendmd == 1) {
        for (int32_t y = 1; y < N; ++y)
            for (int32_t x = 1; x < N; ++x) satellite[y * N + x] = FNL[x * N + y];
    } else {
        uint64_t st = pc::rand_state;
        for (int32_t y = 1; y < N; ++y)
            for (int32_t x = 1; x < N; ++x) {
                const int32_t draw = pc::rand_output(st);
                st = st * pc::RAND_MULT + pc::RAND_INC;
                satellite[y * N + x] = static_cast<uint8_t>(LightOf(x, y, draw));
            }
    }
    for (int32_t y = 1; y < N; ++y) satellite[y * N] = satellite[y * N + 1];
    std::memcpy(satellite, satellite + N, N);
}

// ---- The mesh -------------------------------------------------------------------------------------
//
// A right-triangulated irregular network over the (2^n + 1)-square grid: the tile is two right
// triangles, and every triangle splits at the midpoint of its long side into two of half its
// size. The error of a split point is how far its height lies from the middle of that side,
// raised to the largest error of the split points below it and of the neighbour that shares the
// side, so a point is kept only with every point it needs: the triangles always meet edge to
// edge (no holes, no cracks), and seen from above none can fold over another. The points of the
// tile's edges are all kept, so neighbouring tiles would meet.

constexpr int32_t LOCKED = 1 << 30;
constexpr int32_t MOST_VERTICES = G * G;
constexpr int32_t MOST_TRIANGLES = 2 * N * N;

int32_t split_error[G * G];  // in half values (twice the distance, so it stays whole)
int32_t vertex_of[G * G];    // the vertex of a grid point, -1 for none
int32_t point_of[MOST_VERTICES];
float positions[MOST_VERTICES * 3];
float normals[MOST_VERTICES * 3];
float uvs[MOST_VERTICES * 2];
uint32_t indices[MOST_TRIANGLES * 3];
int32_t n_vertices = 0, n_triangles = 0;
float distance_of[G * G];  // of each grid point from the mesh, in values
bool vertices_cleared = false;

inline bool Leaf(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    return std::abs(ax - bx) <= 1 && std::abs(ay - by) <= 1;
}
inline bool OnEdge(int32_t x, int32_t y) { return x == 0 || y == 0 || x == N || y == N; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// The split errors of the triangles at depth `depth` below this one; their children's are done.
void ErrorsAtDepth(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t cx, int32_t cy,
                   int32_t depth) {
    if (Leaf(ax, ay, bx, by)) return;
    const int32_t mx = (ax + bx) / 2, my = (ay + by) / 2;
    if (depth > 0) {
        ErrorsAtDepth(cx, cy, ax, ay, mx, my, depth - 1);
        ErrorsAtDepth(bx, by, cx, cy, mx, my, depth - 1);
        return;
    }
    int32_t e = OnEdge(mx, my) ? LOCKED : std::abs(2 * H(mx, my) - H(ax, ay) - H(bx, by));
    if (!Leaf(cx, cy, ax, ay)) {
        e = Max(e, split_error[((cy + ay) / 2) * G + (cx + ax) / 2]);
        e = Max(e, split_error[((by + cy) / 2) * G + (bx + cx) / 2]);
    }
    int32_t& at = split_error[my * G + mx];
    at = Max(at, e);
}

constexpr int32_t LEVELS =
    2 * (HIRES ? 10 : 9);  // depth of the leaves: the sides halve twice per level

void SplitErrors() {
    std::memset(split_error, 0, sizeof split_error);
    for (int32_t depth = LEVELS - 1; depth >= 0; --depth) {
        ErrorsAtDepth(0, 0, N, N, N, 0, depth);
        ErrorsAtDepth(N, N, 0, 0, 0, N, depth);
    }
}
static_assert((1 << (LEVELS / 2)) == N);

inline int32_t VertexAt(int32_t x, int32_t y) {
    int32_t& v = vertex_of[y * G + x];
    if (v < 0) {
        v = n_vertices++;
        point_of[v] = y * G + x;
    }
    return v;
}

void Emit(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t cx, int32_t cy,
          int32_t threshold) {
    if (!Leaf(ax, ay, bx, by)) {
        const int32_t mx = (ax + bx) / 2, my = (ay + by) / 2;
        if (split_error[my * G + mx] > threshold) {
            Emit(cx, cy, ax, ay, mx, my, threshold);
            Emit(bx, by, cx, cy, mx, my, threshold);
            return;
        }
    }
    uint32_t* t = indices + 3 * n_triangles++;
    t[0] = static_cast<uint32_t>(VertexAt(ax, ay));
    t[1] = static_cast<uint32_t>(VertexAt(bx, by));
    t[2] = static_cast<uint32_t>(VertexAt(cx, cy));
}

void Extract(int32_t threshold) {
    if (!vertices_cleared) {
        std::memset(vertex_of, 0xff, sizeof vertex_of);
        vertices_cleared = true;
    }
    for (int32_t v = 0; v < n_vertices; ++v) vertex_of[point_of[v]] = -1;
    n_vertices = 0;
    n_triangles = 0;
    Emit(0, 0, N, N, N, 0, threshold);
    Emit(N, N, 0, 0, 0, N, threshold);
}

inline int64_t Edge(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t px, int32_t py) {
    return int64_t{bx - ax} * (py - ay) - int64_t{by - ay} * (px - ax);
}

// The vertical distance of every grid point from the triangle that covers it.
void Distances() {
    for (int32_t t = 0; t < n_triangles; ++t) {
        int32_t px[3], py[3], ph[3];
        for (int k = 0; k < 3; ++k) {
            const int32_t p = point_of[indices[3 * t + k]];
            px[k] = p % G;
            py[k] = p / G;
            ph[k] = terrain_heights[p];
        }
        const int64_t area = Edge(px[0], py[0], px[1], py[1], px[2], py[2]);
        const int32_t x0 = std::min({px[0], px[1], px[2]}), x1 = std::max({px[0], px[1], px[2]});
        const int32_t y0 = std::min({py[0], py[1], py[2]}), y1 = std::max({py[0], py[1], py[2]});
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) {
                const int64_t w0 = Edge(px[1], py[1], px[2], py[2], x, y);
                const int64_t w1 = Edge(px[2], py[2], px[0], py[0], x, y);
                const int64_t w2 = Edge(px[0], py[0], px[1], py[1], x, y);
                // Inside or on the border, whichever way the triangle turns.
                if (area > 0 ? (w0 < 0 || w1 < 0 || w2 < 0) : (w0 > 0 || w1 > 0 || w2 > 0))
                    continue;
                const double h = static_cast<double>(w0 * ph[0] + w1 * ph[1] + w2 * ph[2]) /
                                 static_cast<double>(area);
                distance_of[y * G + x] = static_cast<float>(std::fabs(h - H(x, y)));
            }
    }
}

// Quarter values up to the highest value.
constexpr int32_t BINS = 4 * 65536;
int32_t histogram[BINS];

void Measure(TerrainMeshStats& s) {
    Distances();
    std::memset(histogram, 0, sizeof histogram);
    double sum = 0, most = 0;
    for (int32_t i = 0; i < G * G; ++i) {
        const double d = distance_of[i];
        sum += d;
        if (d > most) most = d;
        int32_t bin = static_cast<int32_t>(d * 4);
        if (bin >= BINS) bin = BINS - 1;
        ++histogram[bin];
    }
    // The 99th percentile, rounded up to its bin's upper end.
    const int64_t wanted = (int64_t{G} * G * 99 + 99) / 100;
    int64_t seen = 0;
    int32_t bin = 0;
    while (bin < BINS - 1 && (seen += histogram[bin]) < wanted) ++bin;
    s.vertices = n_vertices;
    s.triangles = n_triangles;
    s.mean_m = sum / (double{G} * G) * TERRAIN_METRES_PER_VALUE;
    s.p99_m = (bin + 1) / 4.0 * TERRAIN_METRES_PER_VALUE;
    s.max_m = most * TERRAIN_METRES_PER_VALUE;
}

void Attributes() {
    const float cell = static_cast<float>(TERRAIN_METRES_PER_CELL);
    const float per_value = static_cast<float>(TERRAIN_METRES_PER_VALUE);
    for (int32_t v = 0; v < n_vertices; ++v) {
        const int32_t x = point_of[v] % G, y = point_of[v] / G;
        float* p = positions + 3 * v;
        p[0] = static_cast<float>(x) * cell;
        p[1] = static_cast<float>(H(x, y)) * per_value;
        p[2] = static_cast<float>(y) * cell;
        // The slope of the full grid at the point, across its neighbours.
        const int32_t xl = x > 0 ? x - 1 : x, xr = x < N ? x + 1 : x;
        const int32_t yl = y > 0 ? y - 1 : y, yr = y < N ? y + 1 : y;
        const float dx = static_cast<float>(H(xr, y) - H(xl, y)) * per_value /
                         (static_cast<float>(xr - xl) * cell);
        const float dz = static_cast<float>(H(x, yr) - H(x, yl)) * per_value /
                         (static_cast<float>(yr - yl) * cell);
        const float length = std::sqrt(dx * dx + 1.0f + dz * dz);
        float* n = normals + 3 * v;
        n[0] = -dx / length;
        n[1] = 1.0f / length;
        n[2] = -dz / length;
        // The middle of the cell's pixel; the points of the last row and column, which the
        // picture has no pixel for, take the edge's (the texture is clamped there).
        float* uv = uvs + 2 * v;
        uv[0] = (static_cast<float>(x) + 0.5f) / static_cast<float>(N);
        uv[1] = (static_cast<float>(y) + 0.5f) / static_cast<float>(N);
    }
}

// The JSON part of the GLB file, padded with spaces to a multiple of 4.
char json[4096];

int32_t Json(const char* name, size_t texture_at, size_t bin_bytes) {
    float lo = positions[1], hi = positions[1];
    for (int32_t v = 0; v < n_vertices; ++v) {
        const float h = positions[3 * v + 1];
        if (h < lo) lo = h;
        if (h > hi) hi = h;
    }
    const size_t nv = static_cast<size_t>(n_vertices), ni = size_t{3} * n_triangles;
    const double side = double{N} * TERRAIN_METRES_PER_CELL;
    int n = std::snprintf(
        json, sizeof json,
        "{\"asset\":{\"version\":\"2.0\",\"generator\":\"VEX ORA " VEXORA_PROFILE_NAME
        "\"},"
        "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
        "\"nodes\":[{\"mesh\":0,\"name\":\"%.8s\"}],"
        "\"meshes\":[{\"name\":\"%.8s\",\"primitives\":[{\"attributes\":{\"POSITION\":0,"
        "\"NORMAL\":1,\"TEXCOORD_0\":2},\"indices\":3,\"material\":0,\"mode\":4}]}],"
        "\"materials\":[{\"name\":\"satellite\",\"pbrMetallicRoughness\":{\"baseColorTexture\":"
        "{\"index\":0},\"metallicFactor\":0,\"roughnessFactor\":1}}],"
        "\"textures\":[{\"sampler\":0,\"source\":0}],"
        "\"samplers\":[{\"magFilter\":9729,\"minFilter\":9987,\"wrapS\":33071,\"wrapT\":33071}],"
        "\"images\":[{\"bufferView\":4,\"mimeType\":\"image/png\"}],"
        "\"accessors\":["
        "{\"bufferView\":0,\"componentType\":5126,\"count\":%zu,\"type\":\"VEC3\","
        "\"min\":[0,%.9g,0],\"max\":[%.9g,%.9g,%.9g]},"
        "{\"bufferView\":1,\"componentType\":5126,\"count\":%zu,\"type\":\"VEC3\"},"
        "{\"bufferView\":2,\"componentType\":5126,\"count\":%zu,\"type\":\"VEC2\"},"
        "{\"bufferView\":3,\"componentType\":5125,\"count\":%zu,\"type\":\"SCALAR\"}],"
        "\"bufferViews\":["
        "{\"buffer\":0,\"byteOffset\":0,\"byteLength\":%zu,\"target\":34962},"
        "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu,\"target\":34962},"
        "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu,\"target\":34962},"
        "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu,\"target\":34963},"
        "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu}],"
        "\"buffers\":[{\"byteLength\":%zu}]}",
        name, name, nv, static_cast<double>(lo), side, static_cast<double>(hi), side, nv, nv, ni,
        nv * 12, nv * 12, nv * 12, nv * 24, nv * 8, nv * 32, ni * 4, texture_at, texture_bytes,
        bin_bytes);
    while (n % 4 != 0) json[n++] = ' ';
    return n;
}

void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

void TerrainNames(const char* picture, char* height_png, char* height_raw, char* materials_png,
                  char* mesh) {
    std::snprintf(height_png, 32, "%.8s-height.png", picture);
    std::snprintf(height_raw, 32, "%.8s-height.r16", picture);
    std::snprintf(materials_png, 32, "%.8s-materials.png", picture);
    std::snprintf(mesh, 32, "%.8s.glb", picture);
}

void TerrainHeightsFromMap() {
    for (int32_t y = 0; y < G; ++y)
        for (int32_t x = 0; x < G; ++x)
            terrain_heights[y * G + x] =
                static_cast<uint16_t>(MAP[x * S + y] * TERRAIN_VALUES_PER_UNIT);
}

bool SaveTerrainMaps(const char* height_png, const char* height_raw, const char* materials_png) {
    TerrainHeightsFromMap();
    return WriteHeightPng(height_png) && WriteHeightRaw(height_raw) &&
           WriteMaterialsPng(materials_png);
}

TerrainMeshStats SimplifyTerrain(int32_t error_cm) {
    SplitErrors();
    // The error in values. The split points' own errors guide the search; the distances of all
    // the grid's points decide: their mean at most the error, their 99th percentile at most three
    // times it. The first try lets a split point be off by three times the error; each further
    // one by less, down to the full grid, which is off by nothing.
    const double error = error_cm / 100.0 / TERRAIN_METRES_PER_VALUE;
    const double error_m = error_cm / 100.0;
    int32_t threshold = static_cast<int32_t>(6.0 * error);
    TerrainMeshStats s{};
    for (;;) {
        Extract(threshold);
        Measure(s);
        s.threshold = threshold;
        if ((s.mean_m <= error_m && s.p99_m <= 3.0 * error_m) || threshold == 0) return s;
        threshold = threshold * 3 / 4;
    }
}

bool SaveTerrainMesh(const char* mesh) {
    TerrainHeightsFromMap();
    SimplifyTerrain(terrain_error_cm);
    Attributes();

    if (!host::create_file(mesh) || !PngReady()) return false;
    SatelliteAside();
    png_color colours[256];
    PictureColours(colours);
    texture_bytes = 0;
    const PngImage im = {
        N, 8, PNG_COLOR_TYPE_PALETTE, PNG_FILTER_NONE, satellite, colours, 256, nullptr, 0};
    // Only a texture past its room fails here, which no picture of N x N pixels reaches.
    if (!WritePng(im, PngToTexture)) return host::give_up_file(EFBIG);

    const size_t nv = static_cast<size_t>(n_vertices), ni = size_t{3} * n_triangles;
    const size_t texture_at = nv * 32 + ni * 4;
    const size_t bin_bytes = (texture_at + texture_bytes + 3) / 4 * 4;
    const int32_t json_bytes = Json(mesh, texture_at, bin_bytes);
    // The chunks' tags are four bytes without a terminator.
    // NOLINTBEGIN(bugprone-not-null-terminated-result)
    uint8_t head[20];
    std::memcpy(head, "glTF", 4);
    Put32(head + 4, 2);
    Put32(head + 8, static_cast<uint32_t>(12 + 8 + json_bytes + 8 + bin_bytes));
    Put32(head + 12, static_cast<uint32_t>(json_bytes));
    std::memcpy(head + 16, "JSON", 4);
    uint8_t bin_head[8];
    Put32(bin_head, static_cast<uint32_t>(bin_bytes));
    std::memcpy(bin_head + 4, "BIN\0", 4);
    // NOLINTEND(bugprone-not-null-terminated-result)
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    return host::write_file_block(head, sizeof head) &&
           host::write_file_block(json, static_cast<size_t>(json_bytes)) &&
           host::write_file_block(bin_head, sizeof bin_head) &&
           host::write_file_block(positions, nv * 12) && host::write_file_block(normals, nv * 12) &&
           host::write_file_block(uvs, nv * 8) && host::write_file_block(indices, ni * 4) &&
           host::write_file_block(texture_png, texture_bytes) &&
           host::write_file_block(zeros, bin_bytes - texture_at - texture_bytes) &&
           host::finish_file();
}
