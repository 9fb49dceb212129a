// The front end's side of the emulated PC: how the machine meets a real terminal, or none.
#pragma once

namespace pc::frontend {

// Called once, from map_frame_buffer(), before any screen is set. Looks at the standard streams
// and chooses the key source (a script on standard input, or keys decoded from a terminal), puts a
// poll hook in place where there is a terminal to draw on or read from, and arranges for the
// terminal to be left as it was found however the program ends.
void start();

}  // namespace pc::frontend
