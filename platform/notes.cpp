// Lines kept for the end of the run.
#include "platform/notes.h"

#include <cstdarg>
#include <cstdio>

namespace pc {

namespace {

constexpr int MOST_NOTES = 4;
char notes[MOST_NOTES][256];
int note_count = 0;

}  // namespace

void note_at_end(const char* format, ...) {
    if (note_count == MOST_NOTES) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(notes[note_count++], sizeof notes[0], format, args);
    va_end(args);
}

void print_notes() {
    for (int i = 0; i < note_count; ++i) std::fprintf(stderr, "%s\n", notes[i]);
    note_count = 0;
}

}  // namespace pc
