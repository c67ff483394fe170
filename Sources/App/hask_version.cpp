// hask_version: the running version, as the build sets it (HASK_VERSION from the project's
// version). Alone in its unit so that a test program can link the application at another version
// by defining the same name in a unit of its own. Read-only data.
#include "hask_main.h"

const char* const kHaskVersion = HASK_VERSION;
