// pfrecv_internal: what the receiver's record file (pfrecv.cpp) and its discovery thread
// (pfrecv_discovery.cpp) share. Receiver's threads only.
#pragma once

#include "pfrecv.h"

// The discovery thread's rounds, until running is cleared.
void pfrecv_discovery_loop(PfRecv* r);

// Ends the DNS-SD browse when one runs; once it returns no answer of it runs. Never with the
// receiver's lock held: answers take it.
void pfrecv_browse_stop(PfRecv* r);
