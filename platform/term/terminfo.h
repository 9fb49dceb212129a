// Whether a terminal can show the screens at all: what its type says in the terminfo database.
#pragma once

namespace term {

// False for a terminal that cannot position the cursor: TERM unset or empty, "dumb", or a type
// whose terminfo entry has no cursor addressing. A type the database does not know is taken to
// be a terminal like the others (ssh brings types the local machine may not have).
bool can_show_screens(const char* term);

// What the terminfo entry of `term` says of cursor addressing.
enum class CursorAddressing { present, absent, unknown };
CursorAddressing cursor_addressing(const char* term);

}  // namespace term
