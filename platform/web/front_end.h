// The page's front end: the machine's screens on the page's canvas and its keys from the page.
#pragma once

namespace web {

// Called once at start-up (platform/startup/page.cpp), after the sessions have begun: a key
// script when the page has one (?script=), the page's keys otherwise, and the poll hook in place.
void start_page();

}  // namespace web
