// corva_fxbank: the effects bank. Makes racks on demand and from the rack files found at start,
// publishes each complete rack to the audio thread with a release store, routes the audio
// thread's three entry points to the right racks, picks the rack the editor shows and collects
// the racks' messages. Main thread for all but the process functions (audio thread: no lock, no
// allocation, no log, no system call). Owns its entries and the scratch plane until shutdown.
#include "corva_fxbank.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "corva_event.h"
#include "corva_file_io.h"
#include "corva_fxrack_params.h"
#include "corva_thread.h"

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr int kDefaultBlock = 4096;
constexpr float kDefaultGateFloor = corva_rack_param(CORVA_RACK_GATE_DB).def;
constexpr const char* kDefaultStem = "rack";
// restore_name matches this ending when it scans the folder, while corva_fxbank_restore spells it
// out in the path of the bus file; both must stay the same.
constexpr const char* kRackEnding = "-rack.ini";
constexpr float kFirstRunHeat = 0.5f;

// Bounded copy that always terminates (cap includes the NUL).
void copy_text(char* dst, size_t cap, const char* src) {
  // With no room at all even the terminator would land outside dst.
  if (!cap) return;
  size_t n = 0;
  if (src)
    while (n + 1 < cap && src[n]) n++;
  // A null or empty source leaves n at 0, so dst becomes the empty string. With cap 16 and 20
  // characters the loop stops at n = 15 and the terminator takes the last byte.
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

// A station ID becomes part of a file name, so only 1..15 characters of [0-9a-f] are taken.
bool sid_ok(const char* sid, size_t len) {
  // The length must stay below the size of the sid fields, because the copies made from it add a
  // terminator.
  if (!sid || len < 1 || len >= (size_t)kCorvaFxBankSidBytes) return false;
  for (size_t i = 0; i < len; i++) {
    const char c = sid[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
// The bounded strnlen returns the full field size for an overlong or unterminated ID, and the
// length check above then refuses it.
bool sid_ok(const char* sid) { return sid && sid_ok(sid, strnlen(sid, kCorvaFxBankSidBytes)); }

// A channel number as the bank writes it into a file name: decimal, no sign, no leading zero.
bool parse_channel(const char* s, size_t len, int* out) {
  // One spelling per channel: "7" is taken and "07" is not, so two file names cannot claim the
  // same channel. "0" itself passes.
  if (len < 1 || len > 2 || (len == 2 && s[0] == '0')) return false;
  int v = 0;
  for (size_t i = 0; i < len; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    // "12" gives 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12. The caller's value is written only once the
    // whole number has passed.
    v = v * 10 + (s[i] - '0');
  }
  if (v >= kCorvaFxBankChannels) return false;
  *out = v;
  return true;
}

// The bus is the entry with neither a channel nor a station ID; station entries also carry channel
// -1, so both tests are needed.
CorvaFxBankRack* find_bus(CorvaFxBank* bank) {
  for (int i = 0; i < bank->count; i++)
    if (bank->items[i]->channel < 0 && !bank->items[i]->sid[0]) return bank->items[i];
  return nullptr;
}
// Expects a channel of 0 or more: -1 would match the bus or a station.
CorvaFxBankRack* find_channel(CorvaFxBank* bank, int channel) {
  for (int i = 0; i < bank->count; i++)
    if (bank->items[i]->channel == channel) return bank->items[i];
  return nullptr;
}
CorvaFxBankRack* find_st(CorvaFxBank* bank, const char* sid) {
  for (int i = 0; i < bank->count; i++)
    if (bank->items[i]->sid[0] && strncmp(bank->items[i]->sid, sid, kCorvaFxBankSidBytes) == 0)
      return bank->items[i];
  return nullptr;
}

// Makes one entry the visible rack. Entries are only appended until shutdown, so the stored index
// stays valid, and an entry that is not in the bank changes nothing.
void show(CorvaFxBank* bank, CorvaFxBankRack* entry) {
  int index = -1;
  for (int i = 0; i < bank->count; i++)
    if (bank->items[i] == entry) index = i;
  // When the entry is already shown the hidden flags are right too, because make starts each rack
  // hidden and this function moves the flag.
  if (index < 0 || index == bank->shown) return;
  bank->shown = index;
  for (int i = 0; i < bank->count; i++) bank->items[i]->rack.hidden = (i == index) ? 0 : 1;
}

// Makes an entry complete (rack file read, plug-ins loaded) and only then publishes it.
CorvaFxBankRack* make(CorvaFxBank* bank, const char* suffix, int channel, const char* sid, const char* title) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  // A full bank gives null before anything is allocated; the callers pass that null on.
  if (bank->count >= kCorvaFxBankRacks) return nullptr;
  CorvaFxBankRack* e = static_cast<CorvaFxBankRack*>(calloc(1, sizeof(CorvaFxBankRack)));
  if (!e) return nullptr;
  // The processors hold atomics: give them their lifetime in the zeroed memory.
  new (&e->voice) CorvaVoice();
  new (&e->vocal) CorvaVocal();
  new (&e->rack) CorvaFxRack();
  copy_text(e->suffix, sizeof e->suffix, suffix);
  e->channel = channel;
  copy_text(e->sid, sizeof e->sid, sid);
  corva_voice_init(&e->voice, bank->rate);
  corva_voice_set_gate(&e->voice, 0, bank->gate_floor);
  // The rack is handed the address of the voice in the same entry, and below that of the vocal.
  // The bank keeps pointers to entries, so these addresses hold when more racks are added.
  corva_fxrack_init(&e->rack, &e->voice, bank->block, bank->rate);
  corva_vocal_init(&e->vocal, bank->rate);
  corva_fxrack_set_vocal(&e->rack, &e->vocal);
  corva_fxrack_set_key(&e->rack, bank->key);
  corva_fxrack_set_title(&e->rack, title);
  e->rack.hidden = 1;
  e->rack.reduce_motion = bank->reduce_motion;
  e->rack.on_screen = bank->on_screen;
  // With no folder set the rack starts from its defaults. The folder and stem are read here once,
  // so they must be in place before a rack is made.
  if (bank->dir[0]) {
    // A stem the rack would have to cut could name another rack's file: such a rack keeps no file.
    char stem[128];
    const int n = snprintf(stem, sizeof stem, "%s%s", bank->stem, e->suffix);
    if (n > 0 && n < (int)sizeof(e->rack.stem)) corva_fxrack_restore(&e->rack, bank->dir, stem);
  }
  // From here the entry is owned by the bank, which frees it in corva_fxbank_shutdown.
  bank->items[bank->count++] = e;
  if (channel >= 0 && channel < kCorvaFxBankChannels) {
    // The release store pairs with the acquire load in corva_fxbank_process_inputs: an audio
    // thread that sees the pointer also sees all the set-up above it.
    bank->channel_racks[channel].store(&e->rack, std::memory_order_release);
    // Counted after the pointer is stored, so a thread that reads the new count with acquire also
    // finds the rack.
    bank->channel_count.fetch_add(1, std::memory_order_acq_rel);
  } else if (e->sid[0]) {
    // Takes the first slot with neither an ID nor a rack. The ID is written before the release
    // store because the audio thread loads the rack pointer first and compares the ID only when
    // that is not null.
    for (CorvaFxBankStation& st : bank->stations) {
      if (st.sid[0] || st.rack.load(std::memory_order_relaxed)) continue;
      memcpy(st.sid, e->sid, sizeof st.sid);
      st.rack.store(&e->rack, std::memory_order_release);
      break;
    }
  } else {
    bank->bus.store(&e->rack, std::memory_order_release);
  }
  return e;
}

// Through the kit's regular-file opener: a pipe named like the file must not hold start-up, and
// only a regular file is a rack file to read.
bool file_readable(const char* path) {
  const int fd = corva_open_regular(path, nullptr);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// One name of the rack folder: a channel or a station rack file of this stem, or nothing.
void restore_name(CorvaFxBank* bank, const char* name) {
  const size_t stem_len = strlen(bank->stem), end_len = strlen(kRackEnding), len = strlen(name);
  // Something must stand between stem and ending. With stem "rack" the bus file "rack-rack.ini"
  // has 4 + 9 = 13 characters and stops here, as corva_fxbank_restore makes the bus itself. The
  // test also keeps the subtraction below from going under zero.
  if (len <= stem_len + end_len || strncmp(name, bank->stem, stem_len) != 0) return;
  if (strcmp(name + len - end_len, kRackEnding) != 0) return;
  const char* mid = name + stem_len;  // "-ch<N>" or "-st-<id>"
  // "rack-ch3-rack.ini" has 17 characters, so 17 - 4 - 9 = 4 remain, "-ch3", and parse_channel
  // gets "3".
  const size_t mid_len = len - stem_len - end_len;
  char suffix[40], title[40];
  if (mid_len > 3 && strncmp(mid, "-ch", 3) == 0) {
    int ch = 0;
    // A channel that already has a rack is skipped, so a second scan makes no duplicates.
    if (!parse_channel(mid + 3, mid_len - 3, &ch) || find_channel(bank, ch)) return;
    snprintf(suffix, sizeof suffix, "-ch%d", ch);
    // File names count channels from 0 and titles from 1: "-ch0" is shown as "IN 1".
    snprintf(title, sizeof title, "IN %d", ch + 1);
    make(bank, suffix, ch, "", title);
  } else if (mid_len > 4 && strncmp(mid, "-st-", 4) == 0) {
    const char* id = mid + 4;
    const size_t id_len = mid_len - 4;
    if (!sid_ok(id, id_len)) return;
    char sid[kCorvaFxBankSidBytes];
    // sid_ok has limited id_len to less than the buffer, which leaves room for the terminator.
    memcpy(sid, id, id_len);
    sid[id_len] = 0;
    if (find_st(bank, sid)) return;
    snprintf(suffix, sizeof suffix, "-st-%s", sid);
    snprintf(title, sizeof title, "STATION %s", sid);
    make(bank, suffix, -1, sid, title);
  }
}

}  // namespace

// --- main thread ---------------------------------------------------------------------------------

void corva_fxbank_init(CorvaFxBank* bank, int block, double rate) {
  // Sets every field without freeing anything, so it is meant for a fresh bank or one that has
  // been through corva_fxbank_shutdown.
  if (!bank) return;
  bank->count = 0;
  for (CorvaFxBankRack*& e : bank->items) e = nullptr;
  bank->bus.store(nullptr, std::memory_order_relaxed);
  for (auto& r : bank->channel_racks) r.store(nullptr, std::memory_order_relaxed);
  for (CorvaFxBankStation& st : bank->stations) {
    memset(st.sid, 0, sizeof st.sid);
    st.rack.store(nullptr, std::memory_order_relaxed);
  }
  bank->channel_count.store(0, std::memory_order_relaxed);
  for (auto& p : bank->pairs) p.store(0, std::memory_order_relaxed);
  bank->shown = -1;
  bank->rate = rate > 1000.0 ? rate : kDefaultRate;
  bank->block = block > 0 ? block : kDefaultBlock;
  bank->gate_floor = kDefaultGateFloor;
  bank->reduce_motion = 0;
  bank->on_screen = 1;
  bank->dir[0] = 0;
  copy_text(bank->stem, sizeof bank->stem, kDefaultStem);
  bank->key[0] = 0;
  // One block of samples, the right-hand plane for mono inputs. If the allocation fails the
  // pointer is null and corva_fxbank_process_inputs leaves the audio as it is.
  bank->scratch = static_cast<float*>(calloc((size_t)bank->block, sizeof(float)));
}

void corva_fxbank_set_key(CorvaFxBank* bank, const char* key) {
  if (!bank) return;
  // Kept as well as passed on, so that racks made later start with the same key.
  copy_text(bank->key, sizeof bank->key, key);
  for (int i = 0; i < bank->count; i++) corva_fxrack_set_key(&bank->items[i]->rack, bank->key);
}

void corva_fxbank_restore(CorvaFxBank* bank, const char* dir, const char* stem) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!bank) return;
  // Folder and stem come first because make reads both to find each rack's file.
  copy_text(bank->dir, sizeof bank->dir, dir);
  copy_text(bank->stem, sizeof bank->stem, (stem && stem[0]) ? stem : kDefaultStem);
  CorvaFxBankRack* bus = find_bus(bank);
  // A bus that already exists is kept as it stands and its file is not read again.
  if (!bus) {
    bool first_run = false;
    if (bank->dir[0]) {
      char path[1024];
      snprintf(path, sizeof path, "%s/%s-rack.ini", bank->dir, bank->stem);
      first_run = !file_readable(path);
    }
    bus = make(bank, "", -1, "", "BUS");
    // The starting sound is applied only when the bus file could not be opened, so stored settings
    // are not replaced. Saving it at once gives the next start a file to find.
    if (bus && first_run) {
      CorvaFxRack* r = &bus->rack;
      corva_fxrack_set(r, "polish_chain", "voice");
      corva_fxrack_set(r, "heat", "0.5");
      corva_fxrack_set(r, "voice_on", "1");
      // The voice gets the same heat as the "0.5" text given to the rack; change the two together.
      corva_voice_set(&bus->voice, 1, kFirstRunHeat);
      corva_fxrack_save(r);
    }
  }
  if (bank->dir[0]) {
    if (DIR* d = opendir(bank->dir)) {
      while (const dirent* de = readdir(d)) restore_name(bank, de->d_name);
      closedir(d);
    }
  }
  // Racks restored from files stay hidden, and the editor opens on the bus.
  if (bus) show(bank, bus);
}

CorvaFxRack* corva_fxbank_show_bus(CorvaFxBank* bank) {
  if (!bank) return nullptr;
  CorvaFxBankRack* e = find_bus(bank);
  if (!e) e = make(bank, "", -1, "", "BUS");
  if (!e) return nullptr;
  show(bank, e);
  return &e->rack;
}

CorvaFxRack* corva_fxbank_show_channel(CorvaFxBank* bank, int channel, const char* name) {
  if (!bank || channel < 0 || channel >= kCorvaFxBankChannels) return nullptr;
  char title[64];
  if (name && name[0])
    snprintf(title, sizeof title, "IN %d %.40s", channel + 1, name);
  else
    snprintf(title, sizeof title, "IN %d", channel + 1);
  // The rack is made on first use; later calls find it again and only refresh its title, so a
  // renamed input shows its new name.
  CorvaFxBankRack* e = find_channel(bank, channel);
  if (!e) {
    char suffix[40];
    snprintf(suffix, sizeof suffix, "-ch%d", channel);
    e = make(bank, suffix, channel, "", title);
  }
  if (!e) return nullptr;
  corva_fxrack_set_title(&e->rack, title);
  show(bank, e);
  return &e->rack;
}

CorvaFxRack* corva_fxbank_show_station(CorvaFxBank* bank, const char* sid, const char* name) {
  if (!bank || !sid_ok(sid)) return nullptr;
  // Looked up before the title is chosen, because a call without a name keeps the title an
  // existing rack has.
  CorvaFxBankRack* e = find_st(bank, sid);
  char title[64];
  if (name && name[0])
    copy_text(title, sizeof title, name);
  else if (e)
    copy_text(title, sizeof title, e->rack.title);
  else
    snprintf(title, sizeof title, "STATION %s", sid);
  if (!e) {
    char suffix[40];
    snprintf(suffix, sizeof suffix, "-st-%s", sid);
    e = make(bank, suffix, -1, sid, title);
  }
  if (!e) return nullptr;
  corva_fxrack_set_title(&e->rack, title);
  show(bank, e);
  return &e->rack;
}

CorvaFxRack* corva_fxbank_shown(CorvaFxBank* bank) {
  CorvaFxBankRack* e = corva_fxbank_shown_rack(bank);
  return e ? &e->rack : nullptr;
}

CorvaFxBankRack* corva_fxbank_shown_rack(CorvaFxBank* bank) {
  // Covers -1, the state before anything is shown and after shutdown.
  if (!bank || bank->shown < 0 || bank->shown >= bank->count) return nullptr;
  return bank->items[bank->shown];
}

void corva_fxbank_set_gate_db(CorvaFxBank* bank, float db) {
  // Only stored here: existing racks receive it at the next corva_fxbank_tick, new ones in make.
  if (bank) bank->gate_floor = db;
}

void corva_fxbank_set_pair(CorvaFxBank* bank, int channel, bool paired) {
  if (!bank || channel < 0 || channel >= kCorvaFxBankChannels) return;
  // The flag sits on the lower channel of the pair and joins it with channel + 1.
  bank->pairs[channel].store(paired ? 1 : 0, std::memory_order_relaxed);
}

void corva_fxbank_tick(CorvaFxBank* bank, double now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!bank) return;
  // Hidden racks are ticked too, and each takes the bank's current display flags.
  for (int i = 0; i < bank->count; i++) {
    CorvaFxRack* r = &bank->items[i]->rack;
    corva_fxrack_set_gate_floor(r, bank->gate_floor);
    r->reduce_motion = bank->reduce_motion;
    r->on_screen = bank->on_screen;
    corva_fxrack_tick(r, now);
  }
}

void corva_fxbank_draw(CorvaDraw* draw, CorvaFxBank* bank, const float* rect, const float* pointer, double now) {
  if (!bank || !rect || bank->count <= 0) return;
  if (!corva_fxbank_shown_rack(bank)) show(bank, bank->items[0]);
  CorvaFxRack* r = corva_fxbank_shown(bank);
  if (!r) return;
  // Without a pointer the rack gets a position far outside any rectangle, so nothing counts as
  // hovered.
  const float far = -1e9f;
  corva_fxrack_draw(draw, r, rect[0], rect[1], rect[2], rect[3], pointer ? pointer[0] : far,
                    pointer ? pointer[1] : far, now);
}

bool corva_fxbank_event(CorvaFxBank* bank, const CorvaEvent* event, float x, float y) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  CorvaFxRack* r = corva_fxbank_shown(bank);
  if (!r || !event) return false;
  return corva_fxrack_event(r, event, x, y);
}

bool corva_fxbank_message(CorvaFxBank* bank, char* buf, int size) {
  if (!bank) return false;
  // At most one message per call, from the first rack in order of making that has one.
  for (int i = 0; i < bank->count; i++)
    if (corva_fxrack_message(&bank->items[i]->rack, buf, size)) return true;
  return false;
}

void corva_fxbank_shutdown(CorvaFxBank* bank) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!bank) return;
  // Pointers are withdrawn before any entry is freed. The stores do not wait for a block in
  // progress, so the audio thread must have left the process functions before this call.
  bank->bus.store(nullptr, std::memory_order_release);
  for (auto& r : bank->channel_racks) r.store(nullptr, std::memory_order_release);
  for (CorvaFxBankStation& st : bank->stations) {
    st.rack.store(nullptr, std::memory_order_release);
    memset(st.sid, 0, sizeof st.sid);
  }
  bank->channel_count.store(0, std::memory_order_release);
  for (int i = 0; i < bank->count; i++) {
    CorvaFxBankRack* e = bank->items[i];
    // The rack goes first because it holds pointers to the voice and the vocal. Destructors are
    // called by hand and the memory returned with free, matching the calloc and placement new in
    // make.
    corva_fxrack_shutdown(&e->rack);
    e->rack.~CorvaFxRack();
    e->vocal.~CorvaVocal();
    e->voice.~CorvaVoice();
    free(e);
    bank->items[i] = nullptr;
  }
  bank->count = 0;
  bank->shown = -1;
  free(bank->scratch);
  bank->scratch = nullptr;
}

// --- audio thread --------------------------------------------------------------------------------

bool corva_fxbank_wants_inputs(const CorvaFxBank* bank) {
  return bank && bank->channel_count.load(std::memory_order_acquire) > 0;
}

void corva_fxbank_process_inputs(CorvaFxBank* bank, float* const* planes, int channels, int frames, double rate) {
  // The scratch plane holds bank->block samples, so a longer block is left unprocessed.
  if (!bank || !planes || frames < 1 || frames > bank->block || !bank->scratch) return;
  if (bank->channel_count.load(std::memory_order_acquire) == 0) return;
  const int n = channels < kCorvaFxBankChannels ? channels : kCorvaFxBankChannels;
  for (int i = 0; i < n;) {
    CorvaFxRack* r = bank->channel_racks[i].load(std::memory_order_acquire);
    // A pair flag on the last channel is ignored, as it has no neighbour.
    const bool paired = bank->pairs[i].load(std::memory_order_relaxed) != 0 && i + 1 < n;
    // Moves on by one even when paired, so the next channel's own rack still gets its turn.
    if (!r) {
      i++;
      continue;
    }
    if (!planes[i]) {
      i += paired ? 2 : 1;
      continue;
    }
    // The lower channel's rack takes both planes as left and right, and stepping by 2 passes over
    // any rack of the upper channel. With channels 0 and 1 paired, the loop continues at 2.
    if (paired && planes[i + 1]) {
      corva_fxrack_process(r, planes[i], planes[i + 1], frames, rate);
      i += 2;
      continue;
    }
    // A mono input is fed to both sides of the rack; the left result stays in the plane and the
    // right one is dropped with the scratch.
    memcpy(bank->scratch, planes[i], sizeof(float) * (size_t)frames);
    corva_fxrack_process(r, planes[i], bank->scratch, frames, rate);
    i++;
  }
}

void corva_fxbank_process_station(CorvaFxBank* bank, const char* sid, float* left, float* right, int frames,
                                  double rate) {
  if (!bank || !sid || !left || !right || frames < 1) return;
  for (CorvaFxBankStation& st : bank->stations) {
    CorvaFxRack* r = st.rack.load(std::memory_order_acquire);
    // Empty slots are passed over before their ID is read. An ID that matches no slot leaves both
    // planes unchanged.
    if (!r || strncmp(st.sid, sid, kCorvaFxBankSidBytes) != 0) continue;
    corva_fxrack_process(r, left, right, frames, rate);
    return;
  }
}

void corva_fxbank_process_bus(CorvaFxBank* bank, float* left, float* right, int frames, double rate) {
  if (!bank) return;
  // Until the bus rack is published the planes pass through unchanged.
  if (CorvaFxRack* r = bank->bus.load(std::memory_order_acquire)) corva_fxrack_process(r, left, right, frames, rate);
}
