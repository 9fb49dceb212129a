// The page's start: the programs' own main (control/main.cpp, built for the page as
// vexora_main), then the end of the run. The page's waits suspend main and resume it later from
// the browser's event loop, where a return from main no longer ends the run; exit does.
#include <cstdlib>

int vexora_main(int argc, char** argv);

int main(int argc, char** argv) { std::exit(vexora_main(argc, argv)); }
