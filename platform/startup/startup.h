// Start-up and the end of a run: the front end that shows the machine's screens and fills its
// keyboard queue, and the check that what the program printed reached standard output.
#pragma once

#include "platform/startup/options.h"

namespace startup {

// Called first by main: a standard stream the program was started without is opened, so that no
// file of the run takes its place (a pipe read as keys, a picture written as output). Standard
// input then reads the controlling terminal where there is one, /dev/null otherwise; standard
// output and standard error go to /dev/null, and the missing standard output is reported at the
// end as a write error, with exit status 1.
void open_standard_streams();

// Called once by main, after map_frame_buffer() and before the first screen is set. With
// --window, or with a terminal on neither standard input nor standard output but a display
// (DISPLAY or WAYLAND_DISPLAY), the window front end shows the screens: the keys come from a
// script when standard input is a pipe or a file, from the window otherwise. A window that
// cannot be opened ends the run here, with one line on standard error and exit status 1, unless
// it was not asked for and a script runs, which then plays without screens as before.
// Otherwise it looks at the standard streams: where standard input is not a terminal every byte
// of it is a key (a script).
// Where standard input is a terminal, the terminal front end takes it over for the run and draws
// the screens on standard output, or on the controlling terminal (/dev/tty) when standard output
// goes elsewhere; a script is shown on standard output when that is a terminal. With no terminal
// no front end runs at all. A terminal that cannot show the screens (TERM unset or dumb, no
// cursor addressing) ends an interactive run here: one line on standard error, exit status 1.
// From here on, a failure to write standard output is reported at the end, with exit status 1.
void start_front_end(const ProgramInfo& program, const Options& options);

}  // namespace startup
