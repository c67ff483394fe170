// corva_sendto: hands files and folders to another machine of the family by putting them into
// that machine's folder inside the peer drop folder (PEER_DROP, else ~/strellan/stage) that a rail
// carries between machines. Each item goes in under a hidden ".<id>.part" name and is then renamed
// to its final name without ever replacing one ("name 2.wav" when "name.wav" is there), so the
// rail never sees a half-written item. Caller's thread; the root text is process-wide.
#pragma once

#include <cstdint>

constexpr int32_t CORVA_SENDTO_MACHINE_MAX = 64;  // a machine name's buffer

// The drop folder's root (rewritten by each call).
const char* corva_sendto_root();
// The connected machines (sub-folders with good names) in sorted order; how many were written.
int32_t corva_sendto_machines(char (*names)[CORVA_SENDTO_MACHINE_MAX], int32_t capacity);
// Moves (move) or copies the items into the machine's folder; the number that arrived. message
// holds the last failure's words.
int32_t corva_sendto(const char* const* items, int32_t count, const char* machine, bool move,
                     char* message, int32_t message_cap);
// The naming rules: a machine's folder name, a name the rail carries, a name the rail skips.
bool corva_sendto_good_machine(const char* name);
bool corva_sendto_rail_names(const char* name);
bool corva_sendto_rail_skips(const char* name);
