// The code of each character typed, by the PC's character set.
#include "platform/pc/pc_keys.h"

#include "platform/pc/console_font.h"

namespace pc {

int pc_code_of(uint32_t code_point) {
    if (code_point >= 32 && code_point < 127) return static_cast<int>(code_point);
    if (code_point < 128) return -1;
    for (int ch = 128; ch < 256; ++ch)
        if (cp437_code_point(static_cast<uint8_t>(ch)) == code_point) return ch;
    return -1;
}

}  // namespace pc
