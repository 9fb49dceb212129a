// Lines kept for the end of the run.
#include "platform/host/notes.h"

#include <cstdarg>
#include <cstdio>

namespace host {

namespace {

const char* the_name = "vexora";

constexpr int MOST_NOTES = 4;
char notes[MOST_NOTES][256];
int note_count = 0;

}  // namespace

const char* program_name() { return the_name; }

// Keeps the pointer, not a copy, so the string must outlive every later use of the name.
void set_program_name(const char* name) { the_name = name; }

void note_at_end(const char* format, ...) {
    if (note_count == MOST_NOTES) return;
    va_list args;
    va_start(args, format);
    // A line longer than 255 characters is cut to fit its slot.
    std::vsnprintf(notes[note_count++], sizeof notes[0], format, args);
    va_end(args);
}

void print_notes() {
    for (int i = 0; i < note_count; ++i) std::fprintf(stderr, "%s\n", notes[i]);
    // Empties the slots, so a second call repeats nothing.
    note_count = 0;
}

}  // namespace host
