// Start and end of a run of vexorahi / vexoralo.
#include <cstdio>

#include "control/control.h"
#include "platform/memory.h"
#include "platform/options.h"
#include "platform/pc.h"
#include "platform/startup.h"
#include "platform/threads.h"
#include "present/present.h"
#include "present/terrain.h"
#include "world/world.h"

int main(int argc, char** argv) {
    static const pc::ProgramInfo program = {VEXORA_PROGRAM_NAME, "VEX ORA " VEXORA_PROFILE_NAME,
                                            VEXORA_VERSION, MAP_SIZE};
    pc::Options options;
    if (const int status = pc::parse_options(argc, argv, program, options); status >= 0)
        return status;
    terrain_on = options.terrain ? 1 : 0;
    terrain_error_cm = options.terrain_error_cm;
    // The grids in huge pages (world.h), before the first landscape touches them.
    if (GRID_BLOCK_BYTES > 0) pc::prefer_huge_pages(MAP, GRID_BLOCK_BYTES);
    pc::start_threads(options.threads);
    scrptr = pc::map_frame_buffer();
    pc::start_front_end(program, options);
    SetTextMode();
    CtrlLoop();
    SetTextMode();
    std::printf("Thank you for using VEX ORA " VEXORA_PROFILE_NAME " v1.4!\n");
    return 0;
}
