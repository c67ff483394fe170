// hask_import: the chop import's gate over the decoded envelope.
#include "hask_import.h"

#include "hask_main.h"

void imp_gate(HaskAppState*) {}
