// Start-up on the page: its front end is always the page, and its standard streams are always
// there. The native start-up is startup.cpp.
#include <cstdlib>

#include "platform/startup/session.h"
#include "platform/startup/startup.h"
#include "platform/web/front_end.h"

void startup::open_standard_streams() {}

void startup::start_front_end(const ProgramInfo& program, const Options& options) {
    // On the page the user carries on from where a replayed session ended, after a script too;
    // the page's screens are up at once, so the recording takes its name now.
    session::start(program, options, true);
    if (!session::keep_recording(program)) std::exit(2);
    web::start_page();
}
