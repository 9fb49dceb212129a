// The tests' small terminal.
#include "tests/vt_screen.h"

#include <cstdlib>

namespace testing_support {

namespace {

// An empty field counts as 0 and the last field is pushed after the loop, so the result has at
// least one number: "" gives {0} and "1;;5" gives {1, 0, 5}. csi() reads p[0] unchecked because of
// this.
std::vector<int> numbers(const std::string& params) {
    std::vector<int> out;
    std::string cur;
    for (char c : params) {
        if (c == ';') {
            out.push_back(cur.empty() ? 0 : std::atoi(cur.c_str()));
            cur.clear();
        } else if (c >= '0' && c <= '9') {
            cur += c;
        }
    }
    out.push_back(cur.empty() ? 0 : std::atoi(cur.c_str()));
    return out;
}

}  // namespace

void VtScreen::resize(int cols, int rows) {
    // Like most terminals, a resize keeps what fits at the top left.
    auto keep = [&](std::vector<VtCell>& s) {
        std::vector<VtCell> n(static_cast<size_t>(cols * rows));
        // In the constructor's call the old size is still 0 by 0, so nothing is copied and the
        // cells stay blank.
        for (int r = 0; r < rows && r < rows_; ++r)
            for (int c = 0; c < cols && c < cols_; ++c) n[r * cols + c] = s[r * cols_ + c];
        s = std::move(n);
    };
    keep(main_);
    keep(alt_);
    // The old width is the stride keep reads with, so the size may change only once both buffers
    // are copied.
    cols_ = cols;
    rows_ = rows;
    if (row_ > rows_) row_ = rows_;
    if (col_ > cols_) col_ = cols_;
}

void VtScreen::clear(std::vector<VtCell>& s) {
    for (auto& c : s) c = VtCell{" ", VtColour::def(), bg_};
}

// The column stays as it is. On the last row the top row's cells are dropped and as many default
// ones appended, which scrolls the text up and keeps the buffer at cols_ * rows_ cells.
void VtScreen::line_feed() {
    if (row_ < rows_) {
        ++row_;
        return;
    }
    auto& s = screen();
    s.erase(s.begin(), s.begin() + cols_);
    s.resize(static_cast<size_t>(cols_ * rows_));
}

// The wrap is put off: a glyph in column 80 of 80 leaves col_ at 81, and only the next glyph moves
// to a new line. A carriage return in between therefore costs no extra row. With autowrap off,
// further glyphs overwrite the last column.
void VtScreen::put_glyph(const std::string& glyph) {
    if (col_ > cols_) {
        if (autowrap_) {
            col_ = 1;
            line_feed();
        } else {
            col_ = cols_;
        }
    }
    screen()[(row_ - 1) * cols_ + (col_ - 1)] = VtCell{glyph, fg_, bg_};
    ++col_;
}

void VtScreen::sgr() {
    std::vector<int> p = numbers(params_);
    // Codes apply from left to right, and those without a branch are passed over. Bright colours
    // follow the eight plain ones: 31 gives 1, 91 gives 9.
    for (size_t i = 0; i < p.size(); ++i) {
        int v = p[i];
        if (v == 0)
            fg_ = bg_ = VtColour::def();
        else if (v >= 30 && v <= 37)
            fg_ = VtColour::ansi16(v - 30);
        else if (v >= 90 && v <= 97)
            fg_ = VtColour::ansi16(v - 90 + 8);
        else if (v >= 40 && v <= 47)
            bg_ = VtColour::ansi16(v - 40);
        else if (v >= 100 && v <= 107)
            bg_ = VtColour::ansi16(v - 100 + 8);
        else if (v == 39)
            fg_ = VtColour::def();
        else if (v == 49)
            bg_ = VtColour::def();
        else if ((v == 38 || v == 48) && i + 1 < p.size()) {
            VtColour c;
            if (p[i + 1] == 5 && i + 2 < p.size()) {
                c = VtColour::cube(static_cast<uint32_t>(p[i + 2]));
                // Skips the colour's own numbers, or the 31 in "38;5;31" would be taken as a
                // foreground code next.
                i += 2;
            } else if (p[i + 1] == 2 && i + 4 < p.size()) {
                // Packed with red highest: 255, 128, 0 becomes 0xFF8000.
                c = VtColour::rgb24(
                    static_cast<uint32_t>((p[i + 2] << 16) | (p[i + 3] << 8) | p[i + 4]));
                i += 4;
            }
            (v == 38 ? fg_ : bg_) = c;
        }
    }
}

void VtScreen::csi(char f) {
    bool priv = !params_.empty() && params_[0] == '?';
    std::vector<int> p = numbers(priv ? params_.substr(1) : params_);
    int a = p[0];
    switch (f) {
        case 'H':
        case 'f':
            // Positions count from 1 and are held inside the screen: "5;200" on 80 columns goes to
            // row 5, column 80, and no numbers at all means the top left.
            row_ = a < 1 ? 1 : a > rows_ ? rows_ : a;
            col_ = p.size() > 1 && p[1] >= 1 ? (p[1] > cols_ ? cols_ : p[1]) : 1;
            break;
        case 'J':
            if (a == 2 || a == 3)
                clear(screen());
            else {
                auto& s = screen();
                for (size_t i = static_cast<size_t>((row_ - 1) * cols_ + (col_ - 1)); i < s.size();
                     ++i)
                    s[i] = VtCell{" ", VtColour::def(), bg_};
            }
            break;
        case 'K':
            for (int c = col_; c <= cols_; ++c)
                screen()[(row_ - 1) * cols_ + (c - 1)] = VtCell{" ", VtColour::def(), bg_};
            break;
        case 'm': sgr(); break;
        case 'h':
        case 'l':
            if (!priv) break;
            for (int mode : p) {
                bool on = f == 'h';
                if (mode == 25) cursor_visible_ = on;
                if (mode == 7) autowrap_ = on;
                // Only a real change counts: a repeated switch on would otherwise overwrite the
                // saved cursor and wipe what is drawn.
                if (mode == 1049 && on != alternate_) {
                    if (on) {
                        saved_row_ = row_;
                        saved_col_ = col_;
                        alternate_ = true;
                        // main_ is left alone, so switching back shows it as it was.
                        clear(alt_);
                    } else {
                        alternate_ = false;
                        row_ = saved_row_;
                        col_ = saved_col_;
                    }
                }
            }
            break;
        default: break;
    }
}

// The parser's state lives in members, so a sequence or a UTF-8 character may be split between two
// calls.
void VtScreen::feed(std::string_view bytes) {
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        switch (state_) {
            case State::ground:
                if (utf8_left_ > 0 && (b & 0xC0) == 0x80) {
                    utf8_ += ch;
                    if (--utf8_left_ == 0) put_glyph(utf8_);
                    continue;
                }
                // A character cut short is dropped, and the byte that broke it is handled afresh.
                utf8_left_ = 0;
                if (b == 0x1B)
                    state_ = State::esc;
                else if (b == '\r')
                    col_ = 1;
                else if (b == '\n')
                    line_feed();
                else if (b == '\b')
                    col_ = col_ > 1 ? col_ - 1 : 1;
                else if (b >= 0x20 && b < 0x7F)
                    put_glyph(std::string(1, ch));
                else if (b >= 0xC0) {
                    utf8_ = std::string(1, ch);
                    // The lead byte tells how many bytes follow: E2 96 80, the upper half block,
                    // waits for two and is drawn on the last.
                    utf8_left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
                }
                break;
            case State::esc:
                if (b == '[') {
                    state_ = State::csi;
                    params_.clear();
                } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
                    state_ = State::osc;  // strings (OSC, DCS, APC, PM, SOS) are not shown
                } else {
                    // Other escapes end with this one byte and change nothing.
                    state_ = State::ground;
                }
                break;
            case State::csi:
                if (b == 0x1B) {
                    state_ = State::esc;  // a sequence cut short: the new one begins
                } else if (b >= 0x40 && b <= 0x7E) {
                    csi(ch);
                    state_ = State::ground;
                } else {
                    params_ += ch;
                }
                break;
            case State::osc:
                if (b == 0x07)
                    state_ = State::ground;
                else if (b == 0x1B)
                    state_ = State::osc_esc;
                break;
            case State::osc_esc: state_ = State::ground; break;
        }
    }
}

std::string VtScreen::row_text(int row) const {
    std::string s;
    for (int c = 1; c <= cols_; ++c) s += cell(row, c).glyph;
    return s;
}

// The length counts cells, not bytes, and the text stops at the right edge instead of going on in
// the next row.
std::string VtScreen::text_at(int row, int col, size_t length) const {
    std::string s;
    for (int c = col; c < col + static_cast<int>(length) && c <= cols_; ++c)
        s += cell(row, c).glyph;
    return s;
}

// Rows are searched one by one, so text that wraps onto a second row is not found.
bool VtScreen::contains(std::string_view text) const {
    for (int r = 1; r <= rows_; ++r)
        if (row_text(r).find(text) != std::string::npos) return true;
    return false;
}

}  // namespace testing_support
