// corva_lv2: the LV2 host through lilv (see corva_lv2.h). The world walks the plug-in folders
// itself: each bundle's Turtle files are parsed with serd first, and only bundles that read
// cleanly are handed to lilv, so one broken bundle is skipped with its file and line. A unit
// connects every port once at creation to buffers made for the maximum block; the audio thread
// only copies, runs and copies back.
#include "corva_lv2.h"

#include <dirent.h>
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <serd/serd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] URIDs
// [SECTION] World and scan
// [SECTION] Unit host
// [SECTION] Rack host table

// ---------------------------------------------------------------------------------------------
// [SECTION] URIDs
// ---------------------------------------------------------------------------------------------

namespace {

// The host's URI map: append-only, shared by every unit of the process. Plug-ins map at
// instantiation (never on the audio thread in practice); a lock keeps it whole either way.
struct UridMap {
  // Held by map_uri and unmap_uri for the whole lookup, since a plug-in may map from whatever
  // thread it likes while another unit is being created.
  std::mutex lock;
  // The position in this vector is the identity of a URI: entry i has URID i + 1. Entries must
  // never be removed or reordered, because units and plug-ins keep the numbers they were given.
  std::vector<std::string> uris;
};

// Made on first use and never deleted, so the map is still there for plug-in code that runs during
// process exit.
UridMap& urid_map() {
  static UridMap* map = new UridMap();
  return *map;
}

// Linear search under the lock, appending when the URI is new, so the same text gives the same
// number to every unit. The first URI mapped gets 1, the second 2; 0 is never handed out, because
// LV2 reserves it for "no URID".
LV2_URID map_uri(LV2_URID_Map_Handle, const char* uri) {
  UridMap& m = urid_map();
  std::lock_guard<std::mutex> hold(m.lock);
  for (size_t i = 0; i < m.uris.size(); i++)
    if (m.uris[i] == uri) return (LV2_URID)(i + 1);
  m.uris.push_back(uri);
  return (LV2_URID)m.uris.size();
}

const char* unmap_uri(LV2_URID_Unmap_Handle, LV2_URID urid) {
  UridMap& m = urid_map();
  std::lock_guard<std::mutex> hold(m.lock);
  // The range test comes first so that 0 and numbers never issued give null instead of an index
  // outside the vector. URID 1 reads uris[0].
  return urid >= 1 && urid <= m.uris.size() ? m.uris[urid - 1].c_str() : nullptr;
}

// The handles are null because both functions reach the process-wide map themselves. The two
// structs have static storage, so the addresses passed as feature data stay valid as long as an
// instance may use them.
LV2_URID_Map g_map = {nullptr, map_uri};
LV2_URID_Unmap g_unmap = {nullptr, unmap_uri};

// Host features a plug-in may require.
const char* const kSupported[] = {LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength,
                                  LV2_CORE__isLive, LV2_CORE__inPlaceBroken, LV2_CORE__hardRTCapable};

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] World and scan
// ---------------------------------------------------------------------------------------------

struct CorvaLv2World {
  // Owns the plug-in descriptions. LilvPlugin pointers and port symbols obtained from it are
  // borrowed and last only as long as it does.
  LilvWorld* world;
  // Filled once while the folders are walked, then repeated at the head of each scan's skip list.
  std::vector<CorvaLv2Skip> bundle_skips;
  // This node and the ones below are class, property and event URIs made once at creation, so port
  // checks compare against them without building nodes each time.
  LilvNode* audio_port;
  LilvNode* control_port;
  LilvNode* atom_port;
  LilvNode* cv_port;
  LilvNode* input_port;
  LilvNode* output_port;
  LilvNode* optional;
  LilvNode* midi_event;
  LilvNode* instrument;
};

namespace {

// The attribute lets the compiler check the arguments against the format: parameter 3 is the
// format and the values start at 4.
void put_reason(CorvaLv2Skip* s, const char* what, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Both texts are cut to their fixed arrays and always terminated. Text from a file or a plug-in
// goes in through "%s", so a percent sign inside it is not read as a format.
void put_reason(CorvaLv2Skip* s, const char* what, const char* fmt, ...) {
  snprintf(s->what, sizeof s->what, "%s", what);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(s->reason, sizeof s->reason, fmt, ap);
  va_end(ap);
}

// Carries the first parse error from serd's callback back to turtle_reads.
struct TurtleCheck {
  bool failed;
  char message[kCorvaLv2ReasonBytes];
};

// Serd may report several errors for one file. Only the first is kept, because later ones are
// often consequences of it.
SerdStatus turtle_error(void* handle, const SerdError* e) {
  TurtleCheck* check = (TurtleCheck*)handle;
  if (check->failed) return SERD_SUCCESS;
  check->failed = true;
  char text[120];
  va_list args;
  // The argument list belongs to serd's caller, so it is read through a copy and left untouched.
  va_copy(args, *e->args);
  vsnprintf(text, sizeof text, e->fmt, args);
  va_end(args);
  // Cuts the message at its first line break to keep the reason on one line. Without a break
  // strcspn gives the length, and the terminator is simply written over itself.
  text[strcspn(text, "\n")] = 0;
  // Reduces the file name to what follows the last slash, so "/x/amp.lv2/amp.ttl" is reported as
  // "amp.ttl"; a missing name becomes "?".
  const char* base = e->filename ? strrchr((const char*)e->filename, '/') : nullptr;
  snprintf(check->message, sizeof check->message, "BAD TURTLE IN %s LINE %u: %s",
           base ? base + 1 : e->filename ? (const char*)e->filename : "?", e->line, text);
  return SERD_SUCCESS;
}

// Parses one Turtle file; false with the first error's text.
bool turtle_reads(const std::string& path, char* why, int why_size) {
  TurtleCheck check{};
  // All the content callbacks are null: the statements are thrown away and only the syntax is
  // checked. The check is passed again as the error sink's own handle below.
  SerdReader* reader = serd_reader_new(SERD_TURTLE, &check, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!reader) return false;
  serd_reader_set_error_sink(reader, turtle_error, &check);
  const SerdStatus st = serd_reader_read_file(reader, (const uint8_t*)path.c_str());
  serd_reader_free(reader);
  // Both signs are needed. turtle_error answers success to serd, so a recorded error has to count
  // even when the status looks good, and a file that can't be opened may give a bad status with no
  // recorded error.
  if (st == SERD_SUCCESS && !check.failed) return true;
  if (check.failed) snprintf(why, (size_t)why_size, "%s", check.message);
  else snprintf(why, (size_t)why_size, "UNREADABLE %s", path.substr(path.rfind('/') + 1).c_str());
  return false;
}

// The name must be longer than the tail: "amp.lv2" matches ".lv2", but a folder called just ".lv2"
// does not.
bool ends_with(const std::string& s, const char* tail) {
  const size_t n = strlen(tail);
  return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

// Checks one bundle folder; loads it into lilv when every Turtle file in it reads.
void load_bundle(CorvaLv2World* w, const std::string& folder) {
  CorvaLv2Skip skip{};
  struct stat st;
  // The manifest is what makes a folder an LV2 bundle, so its absence is reported before any other
  // file is opened. stat follows links, so a linked manifest counts.
  if (stat((folder + "/manifest.ttl").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    put_reason(&skip, folder.c_str(), "NO manifest.ttl");
    w->bundle_skips.push_back(skip);
    return;
  }
  std::vector<std::string> files;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (ends_with(e->d_name, ".ttl")) files.push_back(folder + "/" + e->d_name);
    closedir(d);
  }
  // readdir gives no fixed order. Sorting makes the reported file the same on each run when
  // several are broken.
  std::sort(files.begin(), files.end());
  char why[kCorvaLv2ReasonBytes];
  for (const std::string& file : files) {
    // One bad file rejects the whole bundle, including files the manifest may not refer to.
    // Nothing has been given to lilv at this point, so there is nothing to undo.
    if (!turtle_reads(file, why, sizeof why)) {
      put_reason(&skip, folder.c_str(), "%s", why);
      w->bundle_skips.push_back(skip);
      return;
    }
  }
  // The slash at the end matters: lilv expects a bundle URI to name a directory, and relative file
  // names in the manifest resolve against it.
  LilvNode* bundle = lilv_new_file_uri(w->world, nullptr, (folder + "/").c_str());
  if (bundle) {
    lilv_world_load_bundle(w->world, bundle);
    lilv_node_free(bundle);
  }
}

}  // namespace

int corva_lv2_folders(char (*folders)[kCorvaLv2PathBytes], int max) {
  if (!folders || max <= 0) return 0;
  int n = 0;
  // Takes absolute paths only and drops, rather than truncates, one that does not fit: 511
  // characters plus the terminator is the longest accepted. Once max is reached further folders
  // are ignored.
  auto add = [&](const std::string& f) {
    if (n < max && !f.empty() && f[0] == '/' && f.size() < kCorvaLv2PathBytes) snprintf(folders[n++], kCorvaLv2PathBytes, "%s", f.c_str());
  };
  const char* env = getenv("LV2_PATH");
  if (env && *env) {
    std::string all = env;
    size_t at = 0;
    // Splits on colons. "/a::/b" yields "/a", an empty member that add drops, and "/b". The test
    // is <= so that a colon at the very end still gives one last empty member and the loop ends
    // through the break.
    while (at <= all.size()) {
      const size_t colon = all.find(':', at);
      add(all.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
      if (colon == std::string::npos) break;
      at = colon + 1;
    }
    // A set LV2_PATH replaces the defaults entirely, even when none of its members was accepted
    // and the result is 0.
    return n;
  }
  const char* home = getenv("HOME");
  if (home && *home) add(std::string(home) + "/.lv2");
  add("/usr/local/lib/lv2");
  add("/usr/lib/lv2");
  return n;
}

CorvaLv2World* corva_lv2_world_create() {
  CorvaLv2World* w = new (std::nothrow) CorvaLv2World{};
  if (!w) return nullptr;
  w->world = lilv_world_new();
  if (!w->world) {
    delete w;
    return nullptr;
  }
  // These nodes belong to the lilv world, so they are made after it and freed before it.
  w->audio_port = lilv_new_uri(w->world, LV2_CORE__AudioPort);
  w->control_port = lilv_new_uri(w->world, LV2_CORE__ControlPort);
  w->atom_port = lilv_new_uri(w->world, LV2_ATOM__AtomPort);
  w->cv_port = lilv_new_uri(w->world, LV2_CORE__CVPort);
  w->input_port = lilv_new_uri(w->world, LV2_CORE__InputPort);
  w->output_port = lilv_new_uri(w->world, LV2_CORE__OutputPort);
  w->optional = lilv_new_uri(w->world, LV2_CORE__connectionOptional);
  w->midi_event = lilv_new_uri(w->world, LV2_MIDI__MidiEvent);
  w->instrument = lilv_new_uri(w->world, LV2_CORE__InstrumentPlugin);
  char folders[16][kCorvaLv2PathBytes];
  const int count = corva_lv2_folders(folders, 16);
  for (int i = 0; i < count; i++) {
    DIR* d = opendir(folders[i]);
    // A folder that does not exist or can't be read is passed over without a skip entry; having no
    // ~/.lv2 is normal.
    if (!d) continue;
    std::vector<std::string> bundles;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (ends_with(name, ".lv2")) bundles.push_back(std::string(folders[i]) + "/" + name);
    }
    closedir(d);
    // Bundles load in name order within a folder, and folders in the order corva_lv2_folders gave,
    // so the result does not depend on the file system's listing order.
    std::sort(bundles.begin(), bundles.end());
    for (const std::string& b : bundles) {
      struct stat st;
      // Plain files that happen to end in .lv2 are ignored silently; links to folders are
      // followed.
      if (stat(b.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) load_bundle(w, b);
    }
  }
  return w;
}

void corva_lv2_world_destroy(CorvaLv2World* w) {
  if (!w) return;
  // The nodes go first because they were created in this world and must not outlive it.
  for (LilvNode* n : {w->audio_port, w->control_port, w->atom_port, w->cv_port, w->input_port, w->output_port,
                      w->optional, w->midi_event, w->instrument})
    lilv_node_free(n);
  lilv_world_free(w->world);
  delete w;
}

namespace {

// Returns a plug-in borrowed from the world, which the caller must not free. A null world, an
// empty URI and an unknown URI all give null, which lets the callers treat them alike.
const LilvPlugin* find_plugin(CorvaLv2World* w, const char* uri) {
  if (!w || !uri || !*uri) return nullptr;
  LilvNode* node = lilv_new_uri(w->world, uri);
  if (!node) return nullptr;
  const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w->world), node);
  lilv_node_free(node);
  return p;
}

struct PortCounts {
  int audio_in, audio_out;
  const char* unsupported;  // symbol of a port this host can't connect, or null
};

// Counts audio ports by direction and remembers the first port that can't be served. Control, atom
// and CV ports are accepted; another type passes only when it is marked connectionOptional, since
// it is then connected to null. The symbol is borrowed from lilv and must not be freed.
PortCounts count_ports(CorvaLv2World* w, const LilvPlugin* p) {
  PortCounts c{};
  const uint32_t n = lilv_plugin_get_num_ports(p);
  for (uint32_t i = 0; i < n; i++) {
    const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
    const bool in = lilv_port_is_a(p, port, w->input_port), out = lilv_port_is_a(p, port, w->output_port);
    if (lilv_port_is_a(p, port, w->audio_port)) {
      if (in) c.audio_in++;
      if (out) c.audio_out++;
    } else if (!lilv_port_is_a(p, port, w->control_port) && !lilv_port_is_a(p, port, w->atom_port) &&
               !lilv_port_is_a(p, port, w->cv_port) && !lilv_port_has_property(p, port, w->optional) && !c.unsupported) {
      c.unsupported = lilv_node_as_string(lilv_port_get_symbol(p, port));
    }
    // A port that is neither input nor output is refused whatever its type, because the connection
    // code in corva_au_create has to choose a buffer by direction.
    if (!in && !out && !c.unsupported) c.unsupported = lilv_node_as_string(lilv_port_get_symbol(p, port));
  }
  return c;
}

// Why this host can't run the plug-in; empty when it can.
void plugin_refusal(CorvaLv2World* w, const LilvPlugin* p, char* why, int size) {
  // The empty string is the success value, so it has to be set before any test.
  why[0] = 0;
  if (!lilv_plugin_verify(p)) {
    snprintf(why, (size_t)size, "INVALID DESCRIPTION");
    return;
  }
  const LilvNode* lib = lilv_plugin_get_library_uri(p);
  char* path = lib ? lilv_file_uri_parse(lilv_node_as_uri(lib), nullptr) : nullptr;
  struct stat st;
  const bool present = path && stat(path, &st) == 0;
  // Must run before the path is freed. A binary that is missing is told apart from one that is
  // present but built for another machine.
  const bool runs = present && corva_vst2_bundle_runs_here(path);
  lilv_free(path);
  if (!present) {
    snprintf(why, (size_t)size, "BINARY MISSING");
    return;
  }
  if (!runs) {
    snprintf(why, (size_t)size, "NO X86-64 LINUX BUILD");
    return;
  }
  LilvNodes* required = lilv_plugin_get_required_features(p);
  LILV_FOREACH(nodes, it, required) {
    const char* feature = lilv_node_as_uri(lilv_nodes_get(required, it));
    bool known = false;
    // Features match by exact URI. Only the first unknown one is named, and the loop leaves by
    // break so that the node list is still freed.
    for (const char* s : kSupported) known = known || strcmp(s, feature) == 0;
    if (!known) {
      snprintf(why, (size_t)size, "NEEDS %s", feature);
      break;
    }
  }
  lilv_nodes_free(required);
  if (why[0]) return;
  const PortCounts c = count_ports(w, p);
  // These limits keep corva_au_create within its two input and two output buffers: a plug-in with
  // 3 audio outputs stops here and never reaches out_buf[2].
  if (c.audio_out < 1 || c.audio_out > 2) snprintf(why, (size_t)size, "NO USABLE OUTPUT FORMAT");
  else if (c.audio_in > 2) snprintf(why, (size_t)size, "NO USABLE INPUT FORMAT");
  else if (c.unsupported) snprintf(why, (size_t)size, "UNSUPPORTED PORT %s", c.unsupported);
}

}  // namespace

int corva_lv2_scan(CorvaLv2World* w, CorvaFxHostEntry* entries, int max, CorvaLv2Skip* skipped, int max_skipped,
                   int* skipped_count) {
  // n counts entries written and stays within max. s counts everything passed over, even what did
  // not fit, so a caller with room for 8 skips may be told 11.
  int n = 0, s = 0;
  if (!w) {
    if (skipped_count) *skipped_count = 0;
    return 0;
  }
  for (const CorvaLv2Skip& b : w->bundle_skips) {
    if (skipped && s < max_skipped) skipped[s] = b;
    s++;
  }
  const LilvPlugins* all = lilv_world_get_all_plugins(w->world);
  LILV_FOREACH(plugins, it, all) {
    const LilvPlugin* p = lilv_plugins_get(all, it);
    const char* uri = lilv_node_as_uri(lilv_plugin_get_uri(p));
    char why[kCorvaLv2ReasonBytes];
    plugin_refusal(w, p, why, sizeof why);
    if (why[0]) {
      if (skipped && s < max_skipped) put_reason(&skipped[s], uri, "%s", why);
      s++;
      continue;
    }
    // Tested after the refusal, so the skip list stays complete when entries is null or already
    // full.
    if (!entries || n >= max) continue;
    LilvNode* name = lilv_plugin_get_name(p);
    snprintf(entries[n].name, sizeof entries[n].name, "%s", name ? lilv_node_as_string(name) : uri);
    // The path field carries the URI, which is what find_plugin expects when the entry is loaded
    // later.
    snprintf(entries[n].path, sizeof entries[n].path, "%s", uri);
    lilv_node_free(name);
    n++;
  }
  if (entries)
    std::stable_sort(entries, entries + n,
                     [](const CorvaFxHostEntry& a, const CorvaFxHostEntry& b) { return strcasecmp(a.name, b.name) < 0; });
  if (skipped_count) *skipped_count = s;
  return n;
}

bool corva_lv2_is_instrument(CorvaLv2World* w, const char* uri) {
  const LilvPlugin* p = find_plugin(w, uri);
  if (!p) return false;
  // Asked of the plug-in's own types: the class lilv picks depends on which specifications are
  // installed.
  LilvNode* type = lilv_new_uri(w->world, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
  LilvNodes* types = lilv_plugin_get_value(p, type);
  const bool yes = types && lilv_nodes_contains(types, w->instrument);
  lilv_nodes_free(types);
  lilv_node_free(type);
  return yes;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Unit host
// ---------------------------------------------------------------------------------------------

namespace {

// Size of one atom buffer. A full MIDI queue fits: each short message takes 24 bytes (16 of event
// header and up to 3 of data, padded to 8), so 256 messages need 6144 of the 8192 bytes.
constexpr int kAtomBytes = 8192;
constexpr int kMidiQueue = 256;

struct ControlPort {
  // The port's index in the plug-in, which is also its slot in control_values.
  uint32_t index;
  CorvaLv2Control info;
};

}  // namespace

struct CorvaAu {
  LilvInstance* instance;
  CorvaPlugIface plug;
  bool instrument;
  int input_channels;
  int output_channels;
  int max_frames;
  // The caller's block of the latest run, not copied and not owned.
  const float* input_left;
  const float* input_right;
  float* in_buf[2];
  float* out_buf[2];
  // Zeroed at creation and connected to inputs that get no signal: an instrument's audio inputs
  // and CV inputs. Ports share it, so it must stay zero.
  float* silence;
  // Takes what the plug-in writes to CV outputs; they all share it because nobody reads it.
  float* discard;
  std::vector<ControlPort> controls;
  std::vector<float> control_values;  // one per port index; control ports read from here
  std::vector<LV2_Atom_Sequence*> atom_in;
  std::vector<LV2_Atom_Sequence*> atom_out;
  LV2_Atom_Sequence* midi_port;  // the atom input that takes MIDI, or null
  // Each entry packs one message with the status in the lowest byte, so 0x7F3C90 is the bytes 90
  // 3C 7F.
  uint32_t midi_queue[kMidiQueue];
  int midi_count;
  double sample_time;
  int last_status;
  char name[128];
  LV2_URID urid_sequence, urid_chunk, urid_midi, urid_int, urid_float;
  LV2_URID urid_max_block, urid_min_block, urid_nominal_block, urid_rate;
  // The options array points at this field and at rate_opt, so both live in the unit and not on
  // the creating function's stack.
  int32_t block_opt;
  float rate_opt;
  LV2_Options_Option options[5];
};

namespace {

void plug_process(void* context, float* left, float* right, int frames) {
  corva_au_process((CorvaAu*)context, left, right, frames);
}

// Audio thread: queued for the next block; a full queue drops the message.
void plug_midi(void* context, uint32_t message) {
  CorvaAu* au = (CorvaAu*)context;
  // A unit without a MIDI input ignores the message, which keeps midi_count at 0.
  if (au->midi_port && au->midi_count < kMidiQueue) au->midi_queue[au->midi_count++] = message;
}

// Also cleans up a half-built unit: buffers not yet allocated are null, which free accepts, and
// the instance is null until instantiation succeeds.
void free_unit(CorvaAu* au) {
  if (!au) return;
  if (au->instance) {
    // The instance goes before the buffers because its ports still point into them. A non-null
    // instance has always been activated, so deactivating is in order.
    lilv_instance_deactivate(au->instance);
    lilv_instance_free(au->instance);
  }
  for (float* b : {au->in_buf[0], au->in_buf[1], au->out_buf[0], au->out_buf[1], au->silence, au->discard}) free(b);
  for (LV2_Atom_Sequence* s : au->atom_in) free(s);
  for (LV2_Atom_Sequence* s : au->atom_out) free(s);
  delete au;
}

// Length from the status byte: 0x90 (note on) gives 3, 0xC0 (program change) 2, 0xF8 (clock) 1.
// The system messages are tested one by one since their upper four bits are all the same.
int midi_bytes(uint32_t message) {
  const uint8_t status = message & 0xFF;
  if (status >= 0xF8 || status == 0xF6) return 1;
  const uint8_t kind = status & 0xF0;
  if (kind == 0xC0 || kind == 0xD0 || status == 0xF1 || status == 0xF3) return 2;
  return 3;
}

}  // namespace

CorvaAu* corva_au_create(CorvaLv2World* w, const char* uri, int max_frames, bool instrument, char* err, int err_size,
                         double rate) {
  // Single way out for failures: writes the reason when the caller gave room for it, frees what
  // exists so far and returns null.
  auto fail = [&](CorvaAu* au, const char* text) -> CorvaAu* {
    if (err && err_size > 0) snprintf(err, (size_t)err_size, "%s", text);
    free_unit(au);
    return nullptr;
  };
  const LilvPlugin* p = find_plugin(w, uri);
  // Written as !(rate > 0) so that a NaN rate is refused along with zero and negative ones.
  if (!p || max_frames < 1 || !(rate > 0)) return fail(nullptr, "NO UNIT");
  char why[kCorvaLv2ReasonBytes];
  plugin_refusal(w, p, why, sizeof why);
  if (why[0]) return fail(nullptr, why);
  CorvaAu* au = new (std::nothrow) CorvaAu{};
  if (!au) return fail(nullptr, "OUT OF MEMORY");
  au->max_frames = max_frames;
  au->instrument = instrument;
  const size_t bytes = (size_t)max_frames * sizeof(float);
  for (float** b : {&au->in_buf[0], &au->in_buf[1], &au->out_buf[0], &au->out_buf[1], &au->silence, &au->discard}) {
    *b = (float*)calloc(1, bytes);
    if (!*b) return fail(au, "OUT OF MEMORY");
  }
  LilvNode* name = lilv_plugin_get_name(p);
  snprintf(au->name, sizeof au->name, "%s", name ? lilv_node_as_string(name) : uri);
  lilv_node_free(name);

  // The numbers are looked up once here, so corva_au_process can stamp atoms without taking the
  // map's lock on the audio thread.
  au->urid_sequence = map_uri(nullptr, LV2_ATOM__Sequence);
  au->urid_chunk = map_uri(nullptr, LV2_ATOM__Chunk);
  au->urid_midi = map_uri(nullptr, LV2_MIDI__MidiEvent);
  au->urid_int = map_uri(nullptr, LV2_ATOM__Int);
  au->urid_float = map_uri(nullptr, LV2_ATOM__Float);
  au->urid_max_block = map_uri(nullptr, LV2_BUF_SIZE__maxBlockLength);
  au->urid_min_block = map_uri(nullptr, LV2_BUF_SIZE__minBlockLength);
  au->urid_nominal_block = map_uri(nullptr, LV2_BUF_SIZE__nominalBlockLength);
  au->urid_rate = map_uri(nullptr, LV2_PARAMETERS__sampleRate);
  au->block_opt = max_frames;
  au->rate_opt = (float)rate;
  static const int32_t kOne = 1;
  au->options[0] = {LV2_OPTIONS_INSTANCE, 0, au->urid_max_block, sizeof(int32_t), au->urid_int, &au->block_opt};
  // Declares that blocks may be as short as one frame, because corva_au_process accepts any length
  // from 1 to max_frames. The value is static so that its address outlives this call.
  au->options[1] = {LV2_OPTIONS_INSTANCE, 0, au->urid_min_block, sizeof(int32_t), au->urid_int, &kOne};
  au->options[2] = {LV2_OPTIONS_INSTANCE, 0, au->urid_nominal_block, sizeof(int32_t), au->urid_int, &au->block_opt};
  au->options[3] = {LV2_OPTIONS_INSTANCE, 0, au->urid_rate, sizeof(float), au->urid_float, &au->rate_opt};
  // The all-zero entry ends the list for the plug-in.
  au->options[4] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};

  // Ports: audio inputs and outputs in order, controls at their defaults, atoms to buffers.
  const PortCounts counts = count_ports(w, p);
  au->output_channels = counts.audio_out;
  au->input_channels = instrument ? 0 : counts.audio_in;
  const uint32_t n = lilv_plugin_get_num_ports(p);
  // Sized once, before addresses into it are handed to ports below. Resizing it later would move
  // the storage and leave the plug-in with stale pointers.
  au->control_values.assign(n, 0.0f);
  std::vector<float> mins(n), maxs(n), defs(n);
  lilv_plugin_get_port_ranges_float(p, mins.data(), maxs.data(), defs.data());
  struct Connection {
    uint32_t index;
    void* data;
  };
  // Ports can only be connected on an existing instance, but their buffers are prepared first so
  // that a failed allocation ends before the plug-in's code runs. The pairs are kept here until
  // then.
  std::vector<Connection> connections;
  int audio_in = 0, audio_out = 0;
  for (uint32_t i = 0; i < n; i++) {
    const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
    const bool in = lilv_port_is_a(p, port, w->input_port);
    if (lilv_port_is_a(p, port, w->audio_port)) {
      // An instrument's audio inputs all share the silent buffer. Otherwise ports take buffers in
      // port order; the counters can't pass 1 as an index because plugin_refusal limited the ports
      // to 2 each way.
      float* buf = in ? (instrument ? au->silence : au->in_buf[audio_in++]) : au->out_buf[audio_out++];
      connections.push_back({i, buf});
    } else if (lilv_port_is_a(p, port, w->control_port)) {
      // lilv gives NaN for a range value the plug-in does not state. With no default the minimum
      // is used, and with neither 0: a minimum of 0.5 alone starts the control at 0.5.
      const float def = std::isnan(defs[i]) ? (std::isnan(mins[i]) ? 0.0f : mins[i]) : defs[i];
      au->control_values[i] = def;
      // The port reads this slot directly, so corva_au_set_control works by storing a number.
      // Control outputs get a slot as well, for the plug-in to write to, but are not listed in
      // controls.
      connections.push_back({i, &au->control_values[i]});
      if (in) {
        ControlPort c{};
        c.index = i;
        snprintf(c.info.symbol, sizeof c.info.symbol, "%s", lilv_node_as_string(lilv_port_get_symbol(p, port)));
        LilvNode* label = lilv_port_get_name(p, port);
        snprintf(c.info.name, sizeof c.info.name, "%s", label ? lilv_node_as_string(label) : c.info.symbol);
        lilv_node_free(label);
        c.info.minimum = mins[i];
        c.info.maximum = maxs[i];
        c.info.fallback = def;
        c.info.value = def;
        au->controls.push_back(c);
      }
    } else if (lilv_port_is_a(p, port, w->atom_port)) {
      LV2_Atom_Sequence* seq = (LV2_Atom_Sequence*)calloc(1, kAtomBytes);
      if (!seq) return fail(au, "OUT OF MEMORY");
      (in ? au->atom_in : au->atom_out).push_back(seq);
      // Only the first atom input that accepts MIDI events is fed. Others still get a buffer and
      // see an empty sequence each block.
      if (in && !au->midi_port && lilv_port_supports_event(p, port, w->midi_event)) au->midi_port = seq;
      connections.push_back({i, seq});
    } else if (lilv_port_is_a(p, port, w->cv_port)) {
      connections.push_back({i, in ? au->silence : au->discard});
    } else {
      // Only ports marked connectionOptional get this far, and LV2 allows those to be connected to
      // null.
      connections.push_back({i, nullptr});
    }
  }
  const LV2_Feature map_feature = {LV2_URID__map, &g_map};
  const LV2_Feature unmap_feature = {LV2_URID__unmap, &g_unmap};
  const LV2_Feature options_feature = {LV2_OPTIONS__options, au->options};
  const LV2_Feature bounded_feature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
  // The list ends with null. The data pointers refer to process-wide structs or to the unit, not
  // to this stack frame.
  const LV2_Feature* features[] = {&map_feature, &unmap_feature, &options_feature, &bounded_feature, nullptr};
  // The plug-in's library stays loaded for the process: libraries keep state in their statics
  // that unloading would strand (and some plug-ins misbehave when loaded a second time).
  if (const LilvNode* lib = lilv_plugin_get_library_uri(p)) {
    char* path = lilv_file_uri_parse(lilv_node_as_uri(lib), nullptr);
    if (path) dlopen(path, RTLD_NOW | RTLD_NODELETE);
    lilv_free(path);
  }
  au->instance = lilv_plugin_instantiate(p, rate, features);
  if (!au->instance) return fail(au, "INITIALIZE FAILED (-1)");
  // All ports are connected before activation and stay on the same buffers for the unit's life, so
  // a run needs no connecting.
  for (const Connection& c : connections) lilv_instance_connect_port(au->instance, c.index, c.data);
  lilv_instance_activate(au->instance);
  au->plug = {plug_process, plug_midi, au};
  return au;
}

void corva_au_destroy(CorvaAu* au) { free_unit(au); }
CorvaPlugIface* corva_au_plug(CorvaAu* au) { return au ? &au->plug : nullptr; }
int corva_au_last_status(const CorvaAu* au) { return au ? au->last_status : 0; }
double corva_au_sample_time(const CorvaAu* au) { return au ? au->sample_time : 0; }
const char* corva_au_name(const CorvaAu* au) { return au ? au->name : ""; }
int corva_au_input_channels(const CorvaAu* au) { return au ? au->input_channels : 0; }
int corva_au_output_channels(const CorvaAu* au) { return au ? au->output_channels : 0; }

// Copies the block in, rebuilds the atom buffers, runs and copies the result out. The plug-in sees
// only the unit's own buffers, so one that can't work in place still runs correctly.
void corva_au_process(CorvaAu* au, float* left, float* right, int frames) {
  if (!au || !left || frames <= 0) return;
  // The buffers hold max_frames only. A longer block returns before anything changes, so queued
  // MIDI waits for the next accepted block and the sample time stands still.
  if (frames > au->max_frames) return;
  // A null right channel makes the block mono: both inputs then come from left, and the average
  // below gives left back, (0.4 + 0.4) * 0.5 = 0.4.
  if (!right) right = left;
  const size_t bytes = (size_t)frames * sizeof(float);
  // The input: the caller's block as it came in, mixed to mono for a one-input effect.
  au->input_left = left;
  au->input_right = right;
  if (au->input_channels == 1) {
    for (int i = 0; i < frames; i++) au->in_buf[0][i] = (left[i] + right[i]) * 0.5f;
  } else if (au->input_channels == 2) {
    memcpy(au->in_buf[0], left, bytes);
    memcpy(au->in_buf[1], right, bytes);
  }
  // Each input sequence is emptied before every run, otherwise the last block's events would be
  // played again. The size counts only the body header, and unit 0 means event times are in
  // frames.
  for (LV2_Atom_Sequence* seq : au->atom_in) {
    seq->atom.type = au->urid_sequence;
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
  }
  if (au->midi_port) {
    for (int i = 0; i < au->midi_count; i++) {
      struct {
        LV2_Atom_Event event;
        uint8_t bytes[4];
      } ev{};
      // Messages carry no time of their own, so all of them land on the block's first frame in the
      // order they arrived.
      ev.event.time.frames = 0;
      ev.event.body.type = au->urid_midi;
      ev.event.body.size = (uint32_t)midi_bytes(au->midi_queue[i]);
      // Unpacks three bytes from the lowest up; body.size decides how many of them the append
      // copies.
      for (int b = 0; b < 3; b++) ev.bytes[b] = (uint8_t)(au->midi_queue[i] >> (8 * b));
      lv2_atom_sequence_append_event(au->midi_port, kAtomBytes - sizeof(LV2_Atom), &ev.event);
    }
    au->midi_count = 0;
  }
  // By LV2 convention an output atom announces its room before the run, as a Chunk of 8184 bytes
  // here. The plug-in overwrites that header with its result, so it is restored for each block.
  for (LV2_Atom_Sequence* seq : au->atom_out) {
    seq->atom.type = au->urid_chunk;
    seq->atom.size = kAtomBytes - sizeof(LV2_Atom);
  }
  lilv_instance_run(au->instance, (uint32_t)frames);
  au->sample_time += frames;
  au->last_status = 0;
  memcpy(left, au->out_buf[0], bytes);
  // A mono plug-in's single output goes to both channels. When both pointers are the same buffer
  // the second copy is skipped, so that it does not overwrite the first.
  if (right != left) memcpy(right, au->out_buf[au->output_channels > 1 ? 1 : 0], bytes);
}

int corva_au_control_count(const CorvaAu* au) { return au ? (int)au->controls.size() : 0; }

bool corva_au_control(const CorvaAu* au, int index, CorvaLv2Control* out) {
  if (!au || !out || index < 0 || index >= (int)au->controls.size()) return false;
  *out = au->controls[(size_t)index].info;
  // The value is taken from the slot the port reads, since the one stored in info is still the
  // default from creation.
  out->value = au->control_values[au->controls[(size_t)index].index];
  return true;
}

// Finds the control by its exact symbol and writes the slot its port is connected to; the next run
// picks it up.
bool corva_au_set_control(CorvaAu* au, const char* symbol, float value) {
  if (!au || !symbol || !std::isfinite(value)) return false;
  for (ControlPort& c : au->controls) {
    if (strcmp(c.info.symbol, symbol) != 0) continue;
    float v = value;
    // A bound the plug-in did not state is NaN and does not limit the value. With a range of 0 to
    // 1, setting 1.5 stores 1.
    if (!std::isnan(c.info.minimum) && v < c.info.minimum) v = c.info.minimum;
    if (!std::isnan(c.info.maximum) && v > c.info.maximum) v = c.info.maximum;
    au->control_values[c.index] = v;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Rack host table
// ---------------------------------------------------------------------------------------------

namespace {

// Made on the first call and kept for the rest of the process. If creation fails, null is kept
// too: scans then return 0 and loads fail with "NO UNIT".
CorvaLv2World* shared_world() {
  static CorvaLv2World* world = corva_lv2_world_create();
  return world;
}

int table_scan(void*, CorvaFxHostEntry* entries, int max) {
  return corva_lv2_scan(shared_world(), entries, max, nullptr, 0, nullptr);
}

// The path is a plug-in URI and block becomes the unit's max_frames. Whether it is an instrument
// is read from the plug-in's own types, so the rack does not have to say.
void* table_load(void*, const char* path, int block, char* error, int error_size, double rate) {
  CorvaLv2World* w = shared_world();
  return corva_au_create(w, path, block, corva_lv2_is_instrument(w, path), error, error_size, rate);
}

// Takes the handle table_load returned; null, from a failed load, is accepted.
void table_dispose(void*, void* handle) { corva_au_destroy((CorvaAu*)handle); }
const char* table_name(void*, void* handle) { return corva_au_name((CorvaAu*)handle); }
void table_process(void* handle, float* left, float* right, int frames) {
  corva_au_process((CorvaAu*)handle, left, right, frames);
}

}  // namespace

const CorvaFxHost* corva_fxhost_lv2() {
  static const CorvaFxHost table = {"LV2", nullptr, table_scan, table_load, table_dispose, table_name, table_process,
                                    nullptr, nullptr, nullptr, nullptr, nullptr};
  return &table;
}
