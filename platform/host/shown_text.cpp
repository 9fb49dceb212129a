// Text from outside, escaped and cut for a message.
#include "platform/host/shown_text.h"

#include <cstdio>

namespace host {

std::string shown_text(std::string_view text, size_t most) {
    std::string out;
    size_t shown = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char piece[5];
        if (c == '\t')
            std::snprintf(piece, sizeof piece, "\\t");
        else if (c == '\r')
            std::snprintf(piece, sizeof piece, "\\r");
        else if (c == '\n')
            std::snprintf(piece, sizeof piece, "\\n");
        else if (c == '\\')
            std::snprintf(piece, sizeof piece, "\\\\");
        else if (c < 0x20 || c >= 0x7f)
            std::snprintf(piece, sizeof piece, "\\x%02x", c);
        else
            std::snprintf(piece, sizeof piece, "%c", c);
        const std::string_view p(piece);
        // Cut only where something follows: text of exactly `most` characters shows whole.
        if (shown + p.size() > most) return out + "...";
        out += p;
        shown += p.size();
    }
    return out;
}

}  // namespace host
