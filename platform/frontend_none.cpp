// The front end for runs without a terminal: keys come from a script on standard input and
// nothing is drawn.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/adapter.h"
#include "platform/frontend.h"

namespace pc::frontend {

void start() {
    if (isatty(STDIN_FILENO)) {
        std::fprintf(stderr,
                     "The interactive screen is not available in this build; "
                     "give the keys as a script on standard input, for instance: "
                     "printf ' \\r' | ./vexorahi\n");
        std::exit(1);
    }
    set_key_source(KeySource::script);
}

}  // namespace pc::frontend
