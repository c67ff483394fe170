// The version of the test program hask_next: defined here, the application's own definition
// (hask_version.cpp) is not linked in, so the same units report the next patch version.
#include "hask_main.h"

const char* const kHaskVersion = HASK_NEXT_VERSION;
