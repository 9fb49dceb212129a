// The start-up questions are in platform/term/probe/; this name stays for the sources that still
// include it.
#pragma once

#include "platform/term/probe/detect.h"
