// Picking the front end at start-up.
#include "platform/startup.h"

#include <unistd.h>

#include "platform/adapter.h"
#include "platform/term/front_end.h"

namespace pc {

void start_front_end() {
    const bool keys_from_terminal = ::isatty(STDIN_FILENO);
    const bool draw = ::isatty(STDOUT_FILENO);
    set_key_source(keys_from_terminal ? KeySource::queue : KeySource::script);
    if (!keys_from_terminal && !draw) return;  // a script run with no terminal at all
    term::start(keys_from_terminal, draw);
}

}  // namespace pc
