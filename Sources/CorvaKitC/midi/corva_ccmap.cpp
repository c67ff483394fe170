// corva_ccmap: the controller map (see corva_ccmap.h).
#include "corva_ccmap.h"

#include <cstdio>
#include <cstring>

namespace {

// Every format receives name, a and b in that order. It may use fewer, since printf ignores
// surplus arguments, but its first conversion has to be %s. The counter rises even when the new
// text equals the old, so a reader can compare counters instead of strings.
void set_status(CorvaCcMap* map, const char* fmt, const char* name, int a = 0, int b = 0) {
  snprintf(map->status, sizeof map->status, fmt, name, a, b);
  map->changes++;
}

// Also covers a null map, so callers need no other guard before they index entries.
bool in_range(const CorvaCcMap* map, int index) { return map && index >= 0 && index < map->count; }

const char* kind_word(int kind) { return kind == kCorvaCcPress ? "press" : kind == kCorvaCcGate ? "gate" : "range"; }

}  // namespace

// Zeroing alone would leave waiting at 0, which names the first entry, so it is set to -1
// separately.
void corva_ccmap_init(CorvaCcMap* map) {
  if (!map) return;
  memset(map, 0, sizeof *map);
  map->waiting = -1;
}

int corva_ccmap_find(const CorvaCcMap* map, const char* id) {
  if (!map || !id) return -1;
  for (int i = 0; i < map->count; i++)
    if (strcmp(map->entries[i].id, id) == 0) return i;
  return -1;
}

// The first registration wins: a repeated ID returns the existing index and leaves that entry's
// name, kind and binding alone.
int corva_ccmap_add(CorvaCcMap* map, const char* id, const char* name, int kind) {
  if (!map || !id || !*id) return -1;
  const int found = corva_ccmap_find(map, id);
  if (found >= 0) return found;
  if (map->count >= kCorvaCcMapEntries) return -1;
  CorvaCcEntry* e = &map->entries[map->count];
  snprintf(e->id, sizeof e->id, "%s", id);
  snprintf(e->name, sizeof e->name, "%s", name && *name ? name : id);
  e->kind = kind;
  e->key = -1;
  e->last_value = -1;
  return map->count++;
}

// Switching either way drops a pending pick, so a control has to be picked after learn mode is
// turned on.
void corva_ccmap_set_on(CorvaCcMap* map, bool on) {
  if (!map) return;
  map->on = on;
  map->waiting = -1;
  set_status(map, on ? "MAP: CLICK A CONTROL%s" : "MAP OFF%s", "");
}

void corva_ccmap_pick(CorvaCcMap* map, int index) {
  if (!in_range(map, index)) return;
  map->waiting = index;
  set_status(map, "%s: MOVE A CONTROL", map->entries[index].name);
}

// The top key is 15 * 128 + 127 = 2047, and 0 is a real key (controller 0 on the first channel).
// The status text is left to the callers.
bool corva_ccmap_bind(CorvaCcMap* map, int index, int key) {
  if (!in_range(map, index) || key < -1 || key > 2047) return false;
  // Takes the key away from its present holder before it is given out. Unbinding with -1 skips
  // this, as many entries share -1.
  if (key >= 0)
    for (int i = 0; i < map->count; i++)
      if (map->entries[i].key == key) map->entries[i].key = -1;
  map->entries[index].key = key;
  map->entries[index].last_value = -1;
  return true;
}

void corva_ccmap_forget(CorvaCcMap* map, int index) {
  if (!in_range(map, index)) return;
  map->entries[index].key = -1;
  map->entries[index].last_value = -1;
  if (map->waiting == index) map->waiting = -1;
  set_status(map, "%s: NO CC", map->entries[index].name);
}

int corva_ccmap_cc(const CorvaCcMap* map, int index) { return in_range(map, index) ? map->entries[index].key : -1; }

int corva_ccmap_midi(CorvaCcMap* map, const uint8_t* msg, int length, CorvaCcEvent* out, int capacity) {
  // The high four bits of the first byte give the message type, 0xB0 being a control change, and
  // the low four the channel.
  if (!map || !msg || length < 3 || (msg[0] & 0xF0) != 0xB0) return -1;
  const int channel = msg[0] & 0x0F, controller = msg[1] & 0x7F, v = msg[2] & 0x7F;
  // Controller 7 on channel bits 1, shown as channel 2, gives 1 * 128 + 7 = 135.
  const int key = channel * 128 + controller;
  if (map->on && in_range(map, map->waiting)) {
    const int index = map->waiting;
    corva_ccmap_bind(map, index, key);
    // Set after the bind, which resets it to -1. A press learnt with value 100 therefore fires
    // only after the control has dropped below 64 and risen again.
    map->entries[index].last_value = v;
    map->waiting = -1;
    set_status(map, "%s: CC %d CH %d", map->entries[index].name, controller, channel + 1);
    return 0;
  }
  bool bound = false;
  int written = 0;
  for (int i = 0; i < map->count; i++) {
    CorvaCcEntry* e = &map->entries[i];
    if (e->key != key) continue;
    bound = true;
    // The old value is read before it is overwritten. The new one is kept even if no event can be
    // written, so a dropped event is not repeated by the same value.
    const int old = e->last_value;
    e->last_value = v;
    bool give = false;
    float value = 0;
    if (e->kind == kCorvaCcPress) {
      // Fires once on the way up through 64: 40 to 100 gives an event, 100 to 110 none. The -1 of
      // a fresh binding counts as below.
      give = v >= 64 && old < 64;
      value = 1.0f;
    } else if (e->kind == kCorvaCcGate) {
      // The first value after binding reports the state; later only a crossing of 64 does, so 70
      // to 80 is silent and 80 to 20 gives 0.
      give = old < 0 || (old >= 64) != (v >= 64);
      value = v >= 64 ? 1.0f : 0.0f;
    } else {
      give = v != old;
      value = (float)v / 127.0f;
    }
    if (give && out && written < capacity) out[written++] = CorvaCcEvent{i, value, v};
  }
  // Zero means the key is bound but nothing changed, which differs from -1 for a key without a
  // control.
  return bound ? written : -1;
}

int corva_ccmap_store(const CorvaCcMap* map, char* text, int capacity) {
  if (!text || capacity <= 0) return 0;
  text[0] = 0;
  if (!map) return 0;
  int len = 0;
  for (int i = 0; i < map->count; i++) {
    const CorvaCcEntry* e = &map->entries[i];
    if (e->key < 0) continue;
    const int n = snprintf(text + len, (size_t)(capacity - len), "%s%s=%d", len ? " " : "", e->id, e->key);
    // snprintf returns the length it needed. With "vol=7" in a buffer of 10, " pan=10" needs 7 and
    // 5 are left, so the text is cut back to the last whole pair.
    if (n < 0 || n >= capacity - len) {
      text[len] = 0;
      break;
    }
    len += n;
  }
  return len;
}

void corva_ccmap_load(CorvaCcMap* map, const char* line) {
  if (!map || !line) return;
  const char* p = line;
  while (*p) {
    while (*p == ' ') p++;
    if (!*p) break;
    char id[kCorvaCcIdBytes];
    int key = 0, used = 0;
    // The width 23 leaves room for the terminator. %n is not counted in the result, so 2 means
    // both fields were read, and used tells where the pair ended. The check after it rejects
    // "a=12x", which is then skipped up to the next space.
    if (sscanf(p, "%23[^= ]=%d%n", id, &key, &used) == 2 && (p[used] == ' ' || p[used] == 0)) {
      const int index = corva_ccmap_find(map, id);
      if (index >= 0 && key >= 0) corva_ccmap_bind(map, index, key);
      p += used;
    } else {
      while (*p && *p != ' ') p++;
    }
  }
}

int corva_ccmap_json(const CorvaCcMap* map, char* text, int capacity) {
  if (!map || !text || capacity <= 0) return 0;
  int len = 0;
  bool fits = true;
  auto put = [&](const char* fmt, auto... args) {
    // After one piece fails to fit, later and shorter ones must not be added, or the text would
    // have a hole.
    if (!fits) return;
    const int n = snprintf(text + len, (size_t)(capacity - len), fmt, args...);
    if (n < 0 || n >= capacity - len) fits = false;
    else len += n;
  };
  put("{\"on\":%s,\"waiting\":", map->on ? "true" : "false");
  if (in_range(map, map->waiting)) put("\"%s\"", map->entries[map->waiting].id);
  else put("null");
  put(",\"map\":[");
  for (int i = 0; i < map->count; i++) {
    const CorvaCcEntry* e = &map->entries[i];
    // Splits the key again: 135 shows as cc 7, ch 2.
    if (e->key >= 0)
      put("%s{\"id\":\"%s\",\"name\":\"%s\",\"kind\":\"%s\",\"cc\":%d,\"ch\":%d}", i ? "," : "", e->id, e->name,
          kind_word(e->kind), e->key & 0x7F, e->key / 128 + 1);
    else
      put("%s{\"id\":\"%s\",\"name\":\"%s\",\"kind\":\"%s\",\"cc\":null}", i ? "," : "", e->id, e->name,
          kind_word(e->kind));
  }
  put("]}");
  if (!fits) {
    text[0] = 0;
    return 0;
  }
  return len;
}
