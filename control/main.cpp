// Start and end of a run of vexorahi / vexoralo.
#include <cstdio>

#include "control/control.h"
#include "platform/pc.h"
#include "platform/startup.h"
#include "present/present.h"
#include "world/world.h"

int main() {
    scrptr = pc::map_frame_buffer();
    pc::start_front_end();
    SetTextMode();
    CtrlLoop();
    SetTextMode();
    std::printf("Thank you for using VEX ORA " VEXORA_PROFILE_NAME " v1.4!\n");
    return 0;
}
