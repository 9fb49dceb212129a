// Start and end of a run of vexorahi / vexoralo.
#include <cstdio>

#include "control/control.h"
#include "platform/compute/threads.h"
#include "platform/host/memory.h"
#include "platform/pc/pc.h"
#include "platform/startup/options.h"
#include "platform/startup/startup.h"
#include "present/present.h"
#include "present/terrain.h"
#include "world/world.h"

// Settles the options before it starts the threads or the front end, and points scrptr at the
// frame buffer before any screen is set. CtrlLoop then keeps control until vomode is 0.
int main(int argc, char** argv) {
    static const startup::ProgramInfo program = {
        VEXORA_PROGRAM_NAME, "VEX ORA " VEXORA_PROFILE_NAME, VEXORA_VERSION, MAP_SIZE};
    startup::open_standard_streams();
    startup::Options options;
    // A status of 0 or more ends the run with that exit code; a negative one lets it go on.
    if (const int status = startup::parse_options(argc, argv, program, options); status >= 0)
        return status;
    terrain_on = options.terrain ? 1 : 0;
    // A negative value leaves terrain_error_cm as it stands.
    if (options.terrain_error_cm >= 0) terrain_error_cm = options.terrain_error_cm;
    // The grids in huge pages (world.h), before the first landscape touches them.
    if (GRID_BLOCK_BYTES > 0) host::prefer_huge_pages(MAP, GRID_BLOCK_BYTES);
    startup::start_threads(options.threads);
    scrptr = pc::map_frame_buffer();
    startup::start_front_end(program, options);
    SetTextMode();
    CtrlLoop();
    // ESC can end the loop from the graphics screen, so text mode is set again before the
    // farewell.
    SetTextMode();
    std::printf("Thank you for using VEX ORA " VEXORA_PROFILE_NAME " v" VEXORA_VERSION "!\n");
    return 0;
}
