// The terrain's files beside a saved picture (--terrain): the heights and the materials read back
// through libpng cell by cell, the mesh read back by a small GLB reader and measured against the
// grid, the saves that fail, and the pictures and the stream that must not change.
#include <fcntl.h>
#include <png.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "control/control.h"
#include "platform/host/safe_file.h"
#include "platform/pc/pc.h"
#include "present/present.h"
#include "present/terrain.h"
#include "render/render.h"
#include "tests/files.h"
#include "tests/read_png.h"
#include "tests/support.h"
#include "world/world.h"

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::Fresh;
using testing_support::give_up_root;
using testing_support::InDir;
using testing_support::limit_file_size;
using testing_support::Mix;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::read_png;
using testing_support::Png;
using testing_support::u32;
using testing_support::set_mode;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

constexpr int32_t N = MAP_SIZE;
constexpr int32_t G = N + 1;
constexpr int32_t S = MAP_STRIDE;
constexpr double CELL = 30.0;
constexpr double METRES_PER_VALUE = 0.3048 / 4;  // 4 values a foot

int32_t& height(int32_t x, int32_t y) { return MAP[x * S + y]; }
// The value every height must have in the files: 4 per foot.
int32_t value_of(int32_t x, int32_t y) { return height(x, y) * 4 / HGHT_PER_FT; }

// ---- Reading the mesh back ---------------------------------------------------------------------

// The numbers that follow each `"key":` in the JSON, in order.
std::vector<double> numbers_after(const std::string& json, const std::string& key) {
    std::vector<double> v;
    const std::string k = "\"" + key + "\":";
    for (size_t at = json.find(k); at != std::string::npos; at = json.find(k, at + 1))
        v.push_back(std::strtod(json.c_str() + at + k.size(), nullptr));
    return v;
}

struct Mesh {
    std::string json;
    std::vector<float> positions, normals, uvs;
    std::vector<uint32_t> indices;
    Bytes texture;
    std::vector<double> min, max;  // of POSITION, as declared
};

Mesh read_glb(const fs::path& file) {
    Mesh m;
    const Bytes b = read_file(file);
    EXPECT_GE(b.size(), 28u);
    if (b.size() < 28) return m;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "glTF");
    EXPECT_EQ(u32(&b[4]), 2u);
    EXPECT_EQ(u32(&b[8]), b.size());
    const uint32_t json_bytes = u32(&b[12]);
    EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 20), "JSON");
    EXPECT_EQ(json_bytes % 4, 0u);
    m.json.assign(b.begin() + 20, b.begin() + 20 + json_bytes);
    const size_t bin_at = 20 + json_bytes;
    const uint32_t bin_bytes = u32(&b[bin_at]);
    EXPECT_EQ(std::string(b.begin() + bin_at + 4, b.begin() + bin_at + 8), std::string("BIN\0", 4));
    EXPECT_EQ(bin_at + 8 + bin_bytes, b.size());
    const uint8_t* bin = b.data() + bin_at + 8;
    const std::vector<double> offsets = numbers_after(m.json, "byteOffset");
    const std::vector<double> lengths = numbers_after(m.json, "byteLength");
    const std::vector<double> counts = numbers_after(m.json, "count");
    EXPECT_EQ(offsets.size(), 5u);
    EXPECT_EQ(counts.size(), 4u);
    if (offsets.size() != 5 || counts.size() != 4 || lengths.size() != 6) return m;
    auto view = [&](int i) {
        const size_t at = static_cast<size_t>(offsets[i]), n = static_cast<size_t>(lengths[i]);
        EXPECT_LE(at + n, bin_bytes);
        return std::vector<uint8_t>(bin + at, bin + std::min<size_t>(at + n, bin_bytes));
    };
    auto floats = [&](int i, size_t per) {
        const std::vector<uint8_t> v = view(i);
        EXPECT_EQ(v.size(), static_cast<size_t>(counts[i]) * per * 4);
        std::vector<float> f(v.size() / 4);
        std::memcpy(f.data(), v.data(), f.size() * 4);
        return f;
    };
    m.positions = floats(0, 3);
    m.normals = floats(1, 3);
    m.uvs = floats(2, 2);
    const std::vector<uint8_t> idx = view(3);
    EXPECT_EQ(idx.size(), static_cast<size_t>(counts[3]) * 4);
    m.indices.resize(idx.size() / 4);
    std::memcpy(m.indices.data(), idx.data(), m.indices.size() * 4);
    const std::vector<uint8_t> tex = view(4);
    m.texture.assign(tex.begin(), tex.end());
    const size_t mn = m.json.find("\"min\":["), mx = m.json.find("\"max\":[");
    for (size_t at : {mn, mx}) {
        std::vector<double>& into = at == mn ? m.min : m.max;
        const char* p = m.json.c_str() + at + 7;
        for (int k = 0; k < 3; ++k) {
            char* end = nullptr;
            into.push_back(std::strtod(p, &end));
            p = end + 1;
        }
    }
    return m;
}

// The grid point of a vertex, from its position: its x and y in cells.
struct Point {
    int32_t x, y;
};
Point point_of(const Mesh& m, uint32_t v) {
    return {static_cast<int32_t>(std::lround(m.positions[3 * v] / CELL)),
            static_cast<int32_t>(std::lround(m.positions[3 * v + 2] / CELL))};
}

// ---- Landscapes -----------------------------------------------------------------------------

// A landscape of the program made with the settings of the case, ready to save.
void make_landscape(int32_t min_height, int32_t max_height, int32_t render_mode) {
    MIN_HGHT = min_height;
    MAX_HGHT = max_height;
    rendmd = render_mode;
    vomode = 2;
    set_mode(pc::MODE_GRAPHICS);
    SetupPalette();
    NewLand(1);
}

}  // namespace

class Terrain : public Fresh {
protected:
    void SetUp() override {
        Fresh::SetUp();
        terrain_on = 1;
    }
    TempDir dir_tmp_;
    const fs::path dir_{dir_tmp_.path()};
    InDir in_{dir_};
};

// ---- The height map and the materials ----------------------------------------------------------

struct MapCase {
    const char* name;
    int32_t min_height, max_height;  // of the seeds, in feet
    int32_t render_mode;
};

const MapCase kMaps[] = {
    {"DefaultSettingsSatellite", 2000, 14000, 1},
    {"TheWholeRangeIsometric", 0, 16000, 2},
    {"LowAndNarrow", 0, 1000, 1},
};

TEST_F(Terrain, HeightsAndMaterialsEqualTheGridsCellByCell) {
    for (const MapCase& c : kMaps) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        fno = 0;
        make_landscape(c.min_height * HGHT_PER_FT, c.max_height * HGHT_PER_FT, c.render_mode);
        SaveImage();
        EXPECT_EQ(names_in(dir_), (std::set<std::string>{
                                      "VEXORA00.BMP", "VEXORA00-height.png", "VEXORA00-height.r16",
                                      "VEXORA00-materials.png", "VEXORA00.glb"}));

        const Png h = read_png(dir_ / "VEXORA00-height.png");
        ASSERT_EQ(h.width, uint32_t(G));
        ASSERT_EQ(h.height, uint32_t(G));
        EXPECT_EQ(h.bit_depth, 16);
        EXPECT_EQ(h.colour_type, PNG_COLOR_TYPE_GRAY);
        const Bytes raw = read_file(dir_ / "VEXORA00-height.r16");
        ASSERT_EQ(raw.size(), size_t{G} * G * 2);
        int32_t wrong = 0, raw_wrong = 0, lowest = 65535, highest = 0;
        for (int32_t y = 0; y < G; ++y)
            for (int32_t x = 0; x < G; ++x) {
                const uint32_t v = h.samples[y * G + x];
                if (v != uint32_t(value_of(x, y))) ++wrong;
                const size_t at = 2 * (static_cast<size_t>(y) * G + x);
                if ((raw[at] | raw[at + 1] << 8) != int(v)) ++raw_wrong;
                lowest = std::min(lowest, int32_t(v));
                highest = std::max(highest, int32_t(v));
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(raw_wrong, 0);
        // The text chunks say the rule and this landscape's heights in metres.
        EXPECT_EQ(h.text.at("Metres per value"), "0.0762");
        EXPECT_EQ(h.text.at("Metres per cell"), "30");
        EXPECT_NEAR(std::stod(h.text.at("Sea level")), LEV_SEA * 0.3048 / HGHT_PER_FT, 1e-6);
        EXPECT_NEAR(std::stod(h.text.at("Lowest height")), lowest * METRES_PER_VALUE, 1e-6);
        EXPECT_NEAR(std::stod(h.text.at("Highest height")), highest * METRES_PER_VALUE, 1e-6);
        EXPECT_NE(h.text.at("Height rule").find("0.0762"), std::string::npos);
        EXPECT_NEAR(highest * METRES_PER_VALUE,
                    double(*std::max_element(&MAP[0], &MAP[GRID_CELLS])) / HGHT_PER_FT * 0.3048,
                    1e-6);

        const Png m = read_png(dir_ / "VEXORA00-materials.png");
        ASSERT_EQ(m.width, uint32_t(N));
        ASSERT_EQ(m.height, uint32_t(N));
        EXPECT_EQ(m.bit_depth, 8);
        EXPECT_EQ(m.colour_type, PNG_COLOR_TYPE_PALETTE);
        ASSERT_EQ(m.colours.size(), 8u);
        for (int32_t k = 0; k < 8; ++k) {
            const uint8_t* e = &palette[4 * (k * 32 + 31)];
            EXPECT_EQ(m.colours[k].red, e[2]);
            EXPECT_EQ(m.colours[k].green, e[1]);
            EXPECT_EQ(m.colours[k].blue, e[0]);
        }
        wrong = 0;
        for (int32_t y = 0; y < N; ++y)
            for (int32_t x = 0; x < N; ++x)
                if (m.samples[y * N + x] != uint32_t(CLR[x * S + y] / 8)) ++wrong;
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(m.text.at("Classes"),
                  "0 sea, 1 surf, 2 sand, 3 rock, 4 grass, 5 trees (first kind), 6 trees "
                  "(second kind), 7 snow");
    }
}

// The highest height any setting allows still has its own value, below the largest of 16 bits.
TEST_F(Terrain, TheHighestHeightFitsUnclipped) {
    for (int32_t x = 0; x <= N; ++x)
        for (int32_t y = 0; y <= N; ++y) height(x, y) = (x + y) % 2 ? HGHT_CEIL - 1 : 0;
    TerrainHeightsFromMap();
    EXPECT_EQ(terrain_heights[0], 0);
    EXPECT_EQ(terrain_heights[1], (HGHT_CEIL - 1) * 4 / HGHT_PER_FT);
    EXPECT_LT(HGHT_CEIL * 4 / HGHT_PER_FT, 65536);
}

// Every file of the save keeps the permissions of the older file it replaces; a new one gets
// 0666 less the umask.
TEST_F(Terrain, ReplacedFilesKeepTheirPermissions) {
    make_landscape(DEF_MIN_HGHT, DEF_MAX_HGHT, 1);
    const char* const names[] = {"VEXORA00-height.png", "VEXORA00-height.r16",
                                 "VEXORA00-materials.png", "VEXORA00.glb"};
    const unsigned old_modes[] = {0600, 0640, 0604, 0};  // 0: no older file
    for (int i = 0; i < 4; ++i) {
        if (old_modes[i] == 0) continue;
        write_file(dir_ / names[i], Bytes(10, 1));
        ASSERT_EQ(chmod(names[i], old_modes[i]), 0);
    }
    const mode_t previous = umask(027);
    SaveImage();
    umask(previous);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        struct stat st;
        ASSERT_EQ(stat(names[i], &st), 0);
        EXPECT_EQ(st.st_mode & 07777, old_modes[i] == 0 ? 0640u : old_modes[i]);
        EXPECT_GT(st.st_size, 10);
    }
}

// The hundred-picture limit counts pictures: the hundredth save still writes its terrain's files.
TEST_F(Terrain, TheHundredthSaveWritesItsFilesAndEndsTheRun) {
    make_landscape(DEF_MIN_HGHT, DEF_MAX_HGHT, 1);
    const struct {
        int32_t fno;
        const char* base;
        bool limit;
    } rows[] = {{0, "VEXORA00", false}, {98, "VEXORA98", false}, {99, "VEXORA99", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.base);
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        vomode = 2;
        fno = row.fno;
        testing::internal::CaptureStdout();
        SaveImage();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  row.limit ? "BMP file limit reached!\n" : "");
        EXPECT_EQ(fno, row.fno + 1);
        EXPECT_EQ(vomode, row.limit ? 0 : 2);
        const std::string b = row.base;
        EXPECT_EQ(names_in(dir_),
                  (std::set<std::string>{b + ".BMP", b + "-height.png", b + "-height.r16",
                                         b + "-materials.png", b + ".glb"}));
    }
}

// ---- The mesh -----------------------------------------------------------------------------------

struct MeshCase {
    const char* name;
    int32_t min_height, max_height;  // feet; 0 and 0: a crafted grid (below)
    int32_t error_cm;
};

const MeshCase kMeshes[] = {
    {"DefaultLandscapeAtThreeMetres", 2000, 14000, 300},
    {"SteepLandscapeAtOneMetre", 0, 16000, 100},
    {"DefaultLandscapeAtTenMetres", 2000, 14000, 1000},
    {"CraftedSpikesAtThreeMetres", 0, 0, 300},
};

// The vertical distance of every grid point from the mesh, found triangle by triangle here.
std::vector<double> distances(const Mesh& m, const Png& heights, int32_t& uncovered) {
    std::vector<double> d(size_t{G} * G, -1.0);
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        Point p[3];
        double h[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = point_of(m, m.indices[t + k]);
            h[k] = m.positions[3 * m.indices[t + k] + 1];
        }
        auto edge = [](Point a, Point b, int32_t x, int32_t y) {
            return double(b.x - a.x) * (y - a.y) - double(b.y - a.y) * (x - a.x);
        };
        const double area = edge(p[0], p[1], p[2].x, p[2].y);
        for (int32_t y = std::min({p[0].y, p[1].y, p[2].y});
             y <= std::max({p[0].y, p[1].y, p[2].y}); ++y)
            for (int32_t x = std::min({p[0].x, p[1].x, p[2].x});
                 x <= std::max({p[0].x, p[1].x, p[2].x}); ++x) {
                const double w0 = edge(p[1], p[2], x, y) / area, w1 = edge(p[2], p[0], x, y) / area,
                             w2 = edge(p[0], p[1], x, y) / area;
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                const double z = w0 * h[0] + w1 * h[1] + w2 * h[2];
                d[y * G + x] = std::fabs(z - heights.samples[y * G + x] * METRES_PER_VALUE);
            }
    }
    uncovered = int32_t(std::count(d.begin(), d.end(), -1.0));
    return d;
}

TEST_F(Terrain, TheMeshKeepsToItsErrorWithoutFoldsHolesOrOpenEdges) {
    for (const MeshCase& c : kMeshes) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        fno = 0;
        terrain_error_cm = c.error_cm;
        if (c.max_height > 0) {
            make_landscape(c.min_height * HGHT_PER_FT, c.max_height * HGHT_PER_FT, 1);
        } else {
            // A plain at sea level with sharp single-cell spikes: every spike must stay.
            make_landscape(2000 * HGHT_PER_FT, 14000 * HGHT_PER_FT, 1);
            for (int32_t x = 0; x <= N; ++x)
                for (int32_t y = 0; y <= N; ++y)
                    height(x, y) = Mix(uint32_t(x * 7919 + y)) % 997 == 0 ? HGHT_CEIL - 1000 : 1000;
        }
        SaveImage();
        const Png heights = read_png(dir_ / "VEXORA00-height.png");
        ASSERT_EQ(heights.samples.size(), size_t{G} * G);
        const Mesh m = read_glb(dir_ / "VEXORA00.glb");
        const size_t nv = m.positions.size() / 3;
        ASSERT_GT(nv, 0u);
        ASSERT_EQ(m.indices.size() % 3, 0u);
        EXPECT_LT(m.indices.size() / 3, size_t{2} * N * N) << "simplified";

        // Every vertex stands on its grid point at its height; the bounds are the mesh's own.
        std::vector<int32_t> vertex_at(size_t{G} * G, -1);
        float lo = 1e9f, hi = -1e9f;
        int32_t off_grid = 0, bad_normals = 0, bad_uvs = 0;
        for (size_t v = 0; v < nv; ++v) {
            const Point p = point_of(m, uint32_t(v));
            if (p.x < 0 || p.x > N || p.y < 0 || p.y > N ||
                m.positions[3 * v] != float(p.x * CELL) ||
                m.positions[3 * v + 2] != float(p.y * CELL) ||
                m.positions[3 * v + 1] !=
                    float(heights.samples[p.y * G + p.x]) * float(METRES_PER_VALUE)) {
                ++off_grid;
                continue;
            }
            EXPECT_EQ(vertex_at[p.y * G + p.x], -1) << "one vertex a grid point";
            vertex_at[p.y * G + p.x] = int32_t(v);
            lo = std::min(lo, m.positions[3 * v + 1]);
            hi = std::max(hi, m.positions[3 * v + 1]);
            const float* n = &m.normals[3 * v];
            if (std::fabs(n[0] * n[0] + n[1] * n[1] + n[2] * n[2] - 1.0f) > 1e-5f || n[1] <= 0)
                ++bad_normals;
            // The middle of the pixel that shows the point's cell.
            if (m.uvs[2 * v] != (float(p.x) + 0.5f) / N ||
                m.uvs[2 * v + 1] != (float(p.y) + 0.5f) / N)
                ++bad_uvs;
        }
        EXPECT_EQ(off_grid, 0);
        EXPECT_EQ(bad_normals, 0);
        EXPECT_EQ(bad_uvs, 0);
        // As written, each bound reads back as the very float of the data.
        ASSERT_EQ(m.min.size(), 3u);
        ASSERT_EQ(m.max.size(), 3u);
        EXPECT_EQ(m.min[0], 0);
        EXPECT_EQ(float(m.min[1]), lo);
        EXPECT_EQ(m.min[2], 0);
        EXPECT_EQ(m.max[0], N * CELL);
        EXPECT_EQ(float(m.max[1]), hi);
        EXPECT_EQ(m.max[2], N * CELL);
        const auto [least, most] =
            std::minmax_element(heights.samples.begin(), heights.samples.end());
        EXPECT_GE(lo, float(*least) * float(METRES_PER_VALUE));
        EXPECT_LE(hi, float(*most) * float(METRES_PER_VALUE));

        // The edges whole: every point of the tile's border is a vertex.
        int32_t open_border = 0;
        for (int32_t k = 0; k <= N; ++k)
            for (const Point p : {Point{k, 0}, Point{k, N}, Point{0, k}, Point{N, k}})
                if (vertex_at[p.y * G + p.x] < 0) ++open_border;
        EXPECT_EQ(open_border, 0);

        // No folds: seen from above, every triangle faces up. No holes or cracks: every inner
        // edge is shared by exactly two triangles, one each way, and the areas fill the tile.
        std::map<std::pair<uint32_t, uint32_t>, int> edges;
        int32_t folded = 0;
        double area = 0;
        for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
            const uint32_t* i = &m.indices[t];
            const Point a = point_of(m, i[0]), b = point_of(m, i[1]), c2 = point_of(m, i[2]);
            // The up component of (b - a) x (c - a), with x east and y (the picture's rows) south.
            const double up = double(b.y - a.y) * (c2.x - a.x) - double(b.x - a.x) * (c2.y - a.y);
            if (up <= 0) ++folded;
            area += std::fabs(up) / 2;
            for (int k = 0; k < 3; ++k) ++edges[{i[k], i[(k + 1) % 3]}];
        }
        EXPECT_EQ(folded, 0);
        EXPECT_DOUBLE_EQ(area, double(N) * N);
        int32_t unmatched = 0;
        for (const auto& [e, count] : edges) {
            const Point a = point_of(m, e.first), b = point_of(m, e.second);
            const bool border =
                (a.x == b.x && (a.x == 0 || a.x == N)) || (a.y == b.y && (a.y == 0 || a.y == N));
            const auto back = edges.find({e.second, e.first});
            if (count != 1 || (!border && (back == edges.end() || back->second != 1))) ++unmatched;
        }
        EXPECT_EQ(unmatched, 0);

        // The error: the mean vertical distance of the grid's points at most the error, the
        // 99th percentile at most three times it.
        int32_t uncovered = 0;
        std::vector<double> d = distances(m, heights, uncovered);
        EXPECT_EQ(uncovered, 0);
        const double error = c.error_cm / 100.0;
        double sum = 0;
        for (double x : d) sum += x;
        std::sort(d.begin(), d.end());
        const double mean = sum / double(d.size());
        const double p99 = d[(d.size() * 99 + 99) / 100 - 1];
        EXPECT_LE(mean, error);
        EXPECT_LE(p99, 3 * error);
        if (c.max_height == 0) {
            EXPECT_LT(d.back(), 1e-3) << "a lone spike is never cut off";
        }
        std::printf("[ %s ] %zu vertices, %zu triangles, mean %.3f m, 99%% %.3f m, most %.3f m\n",
                    c.name, nv, m.indices.size() / 3, mean, p99, d.back());
    }
}

// ---- Saves that fail ------------------------------------------------------------------------
// Each failing save runs in a child process, which must end with status 1 and the message that
// names the file that failed; the directory must hold exactly what it held before, every older
// file of the save's names unchanged, and no temporary file.

namespace {

const char* const kSaveFiles[] = {"VEXORA03.BMP", "VEXORA03-height.png", "VEXORA03-height.r16",
                                  "VEXORA03-materials.png", "VEXORA03.glb"};

// The file whose writes find the disk full: every write to its temporary file, whose name
// begins with a dot and the file's name, fails after half of the first has gone.
std::string full_file;
bool wrote_half = false;

ssize_t WriteFailingForOneFile(int fd, const void* block, size_t bytes) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    const std::string name = fs::path(target).filename().string();
    if (name.rfind("." + full_file + ".", 0) != 0) return ::write(fd, block, bytes);
    if (!wrote_half && bytes > 1) {
        wrote_half = true;
        return ::write(fd, block, bytes / 2);
    }
    errno = ENOSPC;
    return -1;
}

void print_to(const fs::path& file) {
    std::fflush(stdout);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

enum class Fault { disk_full, file_size, read_only_file, directory_in_place, read_only_directory };

struct SaveFaultCase {
    const char* name;
    Fault fault;
    int file;            // the index in kSaveFiles of the file that fails
    const char* reason;  // what standard error says of it
};

const SaveFaultCase kSaveFaults[] = {
    {"DiskFullInTheHeightPng", Fault::disk_full, 1, "No space left on device"},
    {"DiskFullInTheRawHeights", Fault::disk_full, 2, "No space left on device"},
    {"DiskFullInTheMaterials", Fault::disk_full, 3, "No space left on device"},
    {"DiskFullInTheMesh", Fault::disk_full, 4, "No space left on device"},
    {"DiskFullInThePicture", Fault::disk_full, 0, "No space left on device"},
    // Just the picture's size: the height PNG, the first file larger than it, fails.
    {"FileSizeLimitOfThePicture", Fault::file_size, 1, "File too large"},
    {"ReadOnlyHeightPng", Fault::read_only_file, 1, "Permission denied"},
    {"ReadOnlyRawHeights", Fault::read_only_file, 2, "Permission denied"},
    {"ReadOnlyMaterials", Fault::read_only_file, 3, "Permission denied"},
    {"ReadOnlyMesh", Fault::read_only_file, 4, "Permission denied"},
    {"DirectoryForTheHeightPng", Fault::directory_in_place, 1, "Is a directory"},
    {"DirectoryForTheRawHeights", Fault::directory_in_place, 2, "Is a directory"},
    {"DirectoryForTheMaterials", Fault::directory_in_place, 3, "Is a directory"},
    {"DirectoryForTheMesh", Fault::directory_in_place, 4, "Is a directory"},
    {"ReadOnlyDirectory", Fault::read_only_directory, 0, "Permission denied"},
};

}  // namespace

class FailingTerrainSave : public Terrain {
protected:
    void SetUp() override {
        Terrain::SetUp();
        make_landscape(DEF_MIN_HGHT, DEF_MAX_HGHT, 2);
        fno = 3;
    }
    // Older files of every name of the save, each with its own bytes, all read-only or not.
    std::map<std::string, Bytes> put_old_files(int directory_at) {
        std::map<std::string, Bytes> old;
        for (int i = 0; i < 5; ++i) {
            if (i == directory_at) {
                fs::create_directory(dir_ / kSaveFiles[i]);
                continue;
            }
            Bytes b(1000 + 17 * i);
            for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(k * (i + 3));
            write_file(dir_ / kSaveFiles[i], b);
            old[kSaveFiles[i]] = b;
        }
        return old;
    }
    TempDir out_tmp_;
    const fs::path out_{out_tmp_.path()};
};

TEST_F(FailingTerrainSave, EndsTheRunNamingTheFileAndKeepsEveryOlderFile) {
    for (const SaveFaultCase& c : kSaveFaults) {
        SCOPED_TRACE(c.name);
        fs::permissions(dir_, fs::perms::owner_all);
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        const std::map<std::string, Bytes> old =
            put_old_files(c.fault == Fault::directory_in_place ? c.file : -1);
        if (c.fault == Fault::read_only_file) {
            // Everything else open to the user the save runs as.
            fs::permissions(dir_, fs::perms::all);
            for (const auto& [name, bytes] : old)
                fs::permissions(dir_ / name, fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::others_read | fs::perms::others_write);
        }
        if (c.fault == Fault::read_only_file)
            fs::permissions(dir_ / kSaveFiles[c.file],
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        if (c.fault == Fault::read_only_directory)
            fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        const std::set<std::string> before = names_in(dir_);
        const std::string reason =
            std::string(": cannot write .*/") + kSaveFiles[c.file] + ": " + c.reason;
        EXPECT_EXIT(
            {
                print_to(out_ / "stdout");
                switch (c.fault) {
                    case Fault::disk_full:
                        full_file = kSaveFiles[c.file];
                        host::file_ops.write = WriteFailingForOneFile;
                        break;
                    case Fault::file_size: limit_file_size(BMP_FILE_BYTES); break;
                    case Fault::read_only_file:
                    case Fault::read_only_directory: give_up_root(); break;
                    case Fault::directory_in_place: break;
                }
                SaveImage();
                std::fflush(stdout);
                std::_Exit(0);
            },
            testing::ExitedWithCode(1), reason);
        fs::permissions(dir_, fs::perms::owner_all);
        const Bytes said = read_file(out_ / "stdout");
        EXPECT_EQ(std::string(said.begin(), said.end()),
                  std::string("File Error - couldn't write ") + kSaveFiles[c.file] + "\n");
        EXPECT_EQ(names_in(dir_), before) << "no temporary file left, nothing new named";
        for (const auto& [name, bytes] : old) EXPECT_EQ(read_file(dir_ / name), bytes) << name;
    }
}

// A real full disk: a small file system of its own, made only where the tests may mount one (as
// root). Each size leaves room for the files before the one that fails and half of it.
TEST_F(FailingTerrainSave, ARealFullDiskLeavesNothingBehind) {
    SaveImage();  // the sizes of the files
    std::vector<uintmax_t> sizes;
    for (const char* f : kSaveFiles) sizes.push_back(fs::file_size(dir_ / f));
    TempDir disk_tmp;
    const fs::path disk = disk_tmp.path();
    for (int failing = 1; failing < 5; ++failing) {
        SCOPED_TRACE(kSaveFiles[failing]);
        auto pages = [](uintmax_t bytes) { return (bytes + 4095) / 4096 * 4096; };
        uintmax_t room = 4096 + pages(sizes[failing] / 2);  // the older picture and half the file
        for (int i = 0; i < failing; ++i) room += pages(sizes[i]);
        const std::string options = "size=" + std::to_string(room);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()) != 0)
            GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
        write_file(disk / "VEXORA03.BMP", Bytes(100, 7));
        {
            InDir on_disk(disk);
            fno = 3;
            EXPECT_EXIT(
                {
                    print_to(out_ / "stdout");
                    SaveImage();
                    std::_Exit(0);
                },
                testing::ExitedWithCode(1),
                std::string(": cannot write .*/") + kSaveFiles[failing] +
                    ": No space left on device");
        }
        EXPECT_EQ(names_in(disk), std::set<std::string>{"VEXORA03.BMP"});
        EXPECT_EQ(read_file(disk / "VEXORA03.BMP"), Bytes(100, 7));
        ASSERT_EQ(::umount(disk.c_str()), 0);
    }
}

// ---- Nothing else changes ---------------------------------------------------------------------

// The terrain's files read the grids and the picture and draw the satellite picture aside: the
// random stream, every grid and the picture are as a save without them leaves them.
TEST_F(Terrain, ASaveLeavesTheStreamTheGridsAndThePictureAsWithout) {
    for (const int32_t mode : {1, 2}) {
        SCOPED_TRACE(mode == 1 ? "satellite" : "isometric");
        make_landscape(DEF_MIN_HGHT, DEF_MAX_HGHT, mode);
        terrain_on = 0;
        fno = 0;
        SaveImage();
        const uint64_t stream = pc::rand_state;
        const std::vector<int32_t> map(MAP, MAP + GRID_CELLS);
        const std::vector<int8_t> clr(CLR, CLR + GRID_CELLS);
        const std::vector<uint8_t> fnl(FNL, FNL + sizeof FNL), opt(OPT, OPT + sizeof OPT);
        const std::vector<uint8_t> pal(palette, palette + sizeof palette);
        const Bytes picture = read_file(dir_ / "VEXORA00.BMP");
        terrain_on = 1;
        fno = 0;
        SaveImage();
        EXPECT_EQ(pc::rand_state, stream);
        EXPECT_TRUE(std::equal(map.begin(), map.end(), MAP));
        EXPECT_TRUE(std::equal(clr.begin(), clr.end(), CLR));
        EXPECT_TRUE(std::equal(fnl.begin(), fnl.end(), FNL));
        EXPECT_TRUE(std::equal(opt.begin(), opt.end(), OPT));
        EXPECT_TRUE(std::equal(pal.begin(), pal.end(), palette));
        EXPECT_EQ(read_file(dir_ / "VEXORA00.BMP"), picture);
        EXPECT_TRUE(fs::exists(dir_ / "VEXORA00.glb"));
    }
}

// In the isometric view the mesh still gets the satellite picture, the one the satellite view
// would draw next from the same stream; in the satellite view, the picture on the screen.
TEST_F(Terrain, TheTextureIsTheSatellitePictureInEitherView) {
    for (const int32_t mode : {1, 2}) {
        SCOPED_TRACE(mode == 1 ? "satellite" : "isometric");
        fno = 0;
        make_landscape(DEF_MIN_HGHT, DEF_MAX_HGHT, mode);
        SaveImage();
        const Mesh m = read_glb(dir_ / "VEXORA00.glb");
        write_file(dir_ / "texture.png", m.texture);
        const Png t = read_png(dir_ / "texture.png");
        ASSERT_EQ(t.width, uint32_t(N));
        ASSERT_EQ(t.height, uint32_t(N));
        ASSERT_EQ(t.colour_type, PNG_COLOR_TYPE_PALETTE);
        ASSERT_EQ(t.colours.size(), 256u);
        if (mode == 2) {
            rendmd = 1;
            NewLand(3);  // the satellite view, drawn from where the stream stands
        }
        int32_t wrong = 0;
        for (int32_t y = 0; y < N; ++y)
            for (int32_t x = 0; x < N; ++x) {
                // Row 0 and column 0, which no view draws, repeat their neighbours.
                const uint8_t want = FNL[std::max(x, 1) * N + std::max(y, 1)];
                if (t.samples[y * N + x] != want) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
        int32_t wrong_colours = 0;
        for (int32_t i = 0; i < 256; ++i)
            if (t.colours[i].red != palette[4 * i + 2] ||
                t.colours[i].green != palette[4 * i + 1] || t.colours[i].blue != palette[4 * i])
                ++wrong_colours;
        EXPECT_EQ(wrong_colours, 0);
    }
}
