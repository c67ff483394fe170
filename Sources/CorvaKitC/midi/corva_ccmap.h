// corva_ccmap: the controller map. Binds MIDI control-change messages to up to 48 on-screen
// controls: the owner registers its controls (ID, shown name, kind), turns learn mode on, picks a
// control, and the next control change is bound to it; afterwards every control change becomes
// value events for the controls bound to it. The bindings are stored as one line of text and can
// be shown as JSON. Owner's thread only; the map is a plain record the owner keeps.
#pragma once

#include <cstdint>

constexpr int kCorvaCcMapEntries = 48;
constexpr int kCorvaCcIdBytes = 24;

enum CorvaCcKind : int32_t { kCorvaCcRange = 0, kCorvaCcPress = 1, kCorvaCcGate = 2 };

struct CorvaCcEntry {
  char id[kCorvaCcIdBytes];
  char name[kCorvaCcIdBytes];
  int32_t kind;        // 0 range, 1 press, 2 gate; other values behave and show as range
  int32_t key;         // channel (0..15) x 128 + controller (0..127); -1 unbound
  int32_t last_value;  // last data value seen, -1 after binding or forgetting
};

struct CorvaCcMap {
  CorvaCcEntry entries[kCorvaCcMapEntries];
  int32_t count;
  uint8_t on;       // learn mode
  int32_t waiting;  // entry waiting for its control change, -1 none
  char status[64];
  int32_t changes;  // raised at every status change
};

struct CorvaCcEvent {
  int32_t index;  // entry
  float value;
  int32_t raw;    // the data value 0..127
};

void corva_ccmap_init(CorvaCcMap* map);
int corva_ccmap_find(const CorvaCcMap* map, const char* id);
// A new unbound control (an ID already there gives its index); -1 for a null or empty ID or a
// full map. The name defaults to the ID.
int corva_ccmap_add(CorvaCcMap* map, const char* id, const char* name, int kind);
void corva_ccmap_set_on(CorvaCcMap* map, bool on);
void corva_ccmap_pick(CorvaCcMap* map, int index);
// False for an index out of range or a key outside -1..2047. A key is held by one control only.
bool corva_ccmap_bind(CorvaCcMap* map, int index, int key);
void corva_ccmap_forget(CorvaCcMap* map, int index);
int corva_ccmap_cc(const CorvaCcMap* map, int index);  // the key; -1 out of range
// One incoming message: events written to out (capacity of them; null takes none), or -1 when it
// is no control change or no control is bound to its key. A learnt binding gives 0.
int corva_ccmap_midi(CorvaCcMap* map, const uint8_t* msg, int length, CorvaCcEvent* out, int capacity);
// "ID=key ID=key" of the bound controls; its length.
int corva_ccmap_store(const CorvaCcMap* map, char* text, int capacity);
// Binds what a stored line names; other bindings stay.
void corva_ccmap_load(CorvaCcMap* map, const char* line);
// The map as JSON; its length, 0 (text emptied) when it does not fit.
int corva_ccmap_json(const CorvaCcMap* map, char* text, int capacity);
