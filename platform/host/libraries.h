// libpng and zlib, loaded the first time a run needs them: libpng for the terrain's files, zlib
// for a frame the kitty terminal gets compressed and for a console font read from its file. The
// programs do not link them: at start they would cost every run, most of which never write a PNG
// or compress a frame, some 0.25 ms and 300 KB of memory.
#pragma once

#include <png.h>
#include <zlib.h>

#include <string>

namespace host {

// The function names as the headers leave them after their macros (zlib's gzopen may stand for
// gzopen64).
#define VEXORA_NAME_OF(name) VEXORA_NAME_TEXT(name)
#define VEXORA_NAME_TEXT(name) #name

// The libpng functions the terrain's files call, as found in the library: the member write_row
// is png_write_row.
// clang-format off
#define VEXORA_PNG_FUNCTIONS(F) \
    F(create_write_struct) \
    F(create_info_struct) \
    F(destroy_write_struct) \
    F(set_longjmp_fn) \
    F(longjmp) \
    F(error) \
    F(set_write_fn) \
    F(set_compression_strategy) \
    F(set_compression_level) \
    F(set_filter) \
    F(set_IHDR) \
    F(set_PLTE) \
    F(set_text) \
    F(write_info) \
    F(set_swap) \
    F(write_row) \
    F(write_end)
// clang-format on
struct PngFunctions {
// NOLINTNEXTLINE(bugprone-macro-parentheses): a declarator cannot take them
#define VEXORA_PNG_FUNCTION(name) decltype(&::png_##name) name = nullptr;
    VEXORA_PNG_FUNCTIONS(VEXORA_PNG_FUNCTION)
#undef VEXORA_PNG_FUNCTION
};

// The zlib functions the kitty frames and the console fonts call: the member deflate is
// deflate. deflateInit_ is what zlib's deflateInit stands for.
// clang-format off
#define VEXORA_ZLIB_FUNCTIONS(F) \
    F(deflateInit_) \
    F(deflateEnd) \
    F(deflateReset) \
    F(deflateParams) \
    F(deflateBound) \
    F(deflate) \
    F(gzopen) \
    F(gzread) \
    F(gzerror) \
    F(gzclose)
// clang-format on
struct ZlibFunctions {
// NOLINTNEXTLINE(bugprone-macro-parentheses): a declarator cannot take them
#define VEXORA_ZLIB_FUNCTION(name) decltype(&::name) name = nullptr;
    VEXORA_ZLIB_FUNCTIONS(VEXORA_ZLIB_FUNCTION)
#undef VEXORA_ZLIB_FUNCTION
};

// The libraries as Debian's libpng16-16 and zlib1g install them.
inline constexpr const char* PNG_LIBRARY = "libpng16.so.16";
inline constexpr const char* ZLIB_LIBRARY = "libz.so.1";

// The functions of PNG_LIBRARY / ZLIB_LIBRARY, the library loaded by the first call of the run;
// nullptr when it or one of its functions is missing, with one line that says why in `error`.
const PngFunctions* png(std::string& error);
const ZlibFunctions* zlib(std::string& error);

// What png() and zlib() do, for any library: opens it and finds every function above in it.
// False, with one line in `error` naming the library and what is missing, and the library closed
// again, when it cannot.
bool find_png_functions(const char* library, PngFunctions& found, std::string& error);
bool find_zlib_functions(const char* library, ZlibFunctions& found, std::string& error);

}  // namespace host
