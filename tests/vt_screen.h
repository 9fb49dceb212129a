// A small terminal for the tests: it reads the escape sequences the front end writes and keeps
// the cells, colours, cursor and screen buffers a real terminal would show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The glyph of every cell of the graphics screen drawn in half blocks: the upper half block.
inline constexpr const char* UPPER_HALF = "\u2580";

// A colour as the terminal was told it, in a form that keeps how it was told.
struct VtColour {
    enum Kind : uint8_t { standard, ansi, index256, rgb } kind = standard;
    uint32_t value = 0;
    bool operator==(const VtColour&) const = default;
    static VtColour def() { return {}; }
    static VtColour ansi16(uint32_t n) { return {ansi, n}; }
    static VtColour cube(uint32_t n) { return {index256, n}; }
    static VtColour rgb24(uint32_t v) { return {rgb, v}; }
};

struct VtCell {
    std::string glyph = " ";
    VtColour fg, bg;
};

class VtScreen {
public:
    VtScreen(int cols, int rows) { resize(cols, rows); }
    void resize(int cols, int rows);
    void feed(std::string_view bytes);

    const VtCell& cell(int row, int col) const { return screen()[(row - 1) * cols_ + (col - 1)]; }
    // The glyphs of a row, trailing blanks kept.
    std::string row_text(int row) const;
    // The glyphs of the cells from col on, as many as text has.
    std::string text_at(int row, int col, size_t length) const;
    bool contains(std::string_view text) const;
    bool on_alternate() const { return alternate_; }
    bool cursor_visible() const { return cursor_visible_; }
    bool pen_is_default() const { return fg_ == VtColour::def() && bg_ == VtColour::def(); }
    int cursor_row() const { return row_; }
    int cursor_col() const { return col_; }
    int cols() const { return cols_; }
    int rows() const { return rows_; }

private:
    enum class State { ground, esc, csi, osc, osc_esc };
    std::vector<VtCell>& screen() { return alternate_ ? alt_ : main_; }
    const std::vector<VtCell>& screen() const { return alternate_ ? alt_ : main_; }
    void put_glyph(const std::string& glyph);
    void csi(char final_byte);
    void sgr();
    void clear(std::vector<VtCell>& s);
    void line_feed();

    int cols_ = 0, rows_ = 0;
    std::vector<VtCell> main_, alt_;
    bool alternate_ = false;
    int row_ = 1, col_ = 1;
    int saved_row_ = 1, saved_col_ = 1;
    bool cursor_visible_ = true;
    bool autowrap_ = true;
    VtColour fg_, bg_;
    State state_ = State::ground;
    std::string params_;
    std::string utf8_;
    int utf8_left_ = 0;
};

}  // namespace testing_support
