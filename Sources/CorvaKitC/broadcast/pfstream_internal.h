// pfstream_internal: the station's per-listener send queue rules, for pfstream's own file and its
// tests. Sender thread only.
#pragma once

#include "pfstream.h"

// Appends a frame; a full queue first loses its head when none of it went out, else the frame right
// behind the head.
void pfstream_queue_append(PfStreamListener* l, const uint8_t* frame, int n);
// Puts a pong (PF_PONG_BYTES) ahead of every frame that has not started; a full queue loses its last.
void pfstream_queue_pong(PfStreamListener* l, const uint8_t* pong);
