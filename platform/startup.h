// Picking the front end: what shows the machine's screens and fills its keyboard queue.
#pragma once

namespace pc {

// Called once by main, after map_frame_buffer() and before the first screen is set. Looks at the
// standard streams: where standard input is not a terminal every byte of it is a key (a script);
// where standard input or standard output is a terminal, the terminal front end takes it over for
// the run; with neither, no front end runs at all.
void start_front_end();

}  // namespace pc
