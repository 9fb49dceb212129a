// Start and end of a run of vexorahi / vexoralo.
#include <cstdio>

#include "control/control.h"
#include "present/present.h"
#include "world/world.h"

int main() {
    scrptr = pc::map_frame_buffer();
    SetTextMode();
    CtrlLoop();
    SetTextMode();
    std::printf("Thank you for using VEX ORA " VEXORA_PROFILE_NAME " v1.4!\n");
    return 0;
}
