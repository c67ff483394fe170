// The LV2 host's own test instrument: one MIDI atom input and two audio outputs that hold the
// velocity of the last note-on (as velocity / 127) until its note-off. Its Turtle files are
// written by the tests; it needs the host's URID map. Runs wherever the host runs it.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <cstdlib>
#include <cstring>

namespace {

struct Synth {
  const LV2_Atom_Sequence* midi;
  float* out[2];
  LV2_URID midi_event;
  float level;
};

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const* features) {
  const LV2_URID_Map* map = nullptr;
  for (int i = 0; features && features[i]; i++)
    if (strcmp(features[i]->URI, LV2_URID__map) == 0) map = (const LV2_URID_Map*)features[i]->data;
  if (!map) return nullptr;
  Synth* s = (Synth*)calloc(1, sizeof(Synth));
  if (s) s->midi_event = map->map(map->handle, LV2_MIDI__MidiEvent);
  return s;
}

void connect(LV2_Handle h, uint32_t port, void* data) {
  Synth* s = (Synth*)h;
  if (port == 0) s->midi = (const LV2_Atom_Sequence*)data;
  else if (port <= 2) s->out[port - 1] = (float*)data;
}

void run(LV2_Handle h, uint32_t frames) {
  Synth* s = (Synth*)h;
  LV2_ATOM_SEQUENCE_FOREACH(s->midi, ev) {
    if (ev->body.type != s->midi_event || ev->body.size < 3) continue;
    const uint8_t* m = (const uint8_t*)(ev + 1);
    if ((m[0] & 0xF0) == 0x90 && m[2] > 0) s->level = (float)m[2] / 127.0f;
    else if ((m[0] & 0xF0) == 0x80 || (m[0] & 0xF0) == 0x90) s->level = 0;
  }
  for (uint32_t i = 0; i < frames; i++) s->out[0][i] = s->out[1][i] = s->level;
}

void cleanup(LV2_Handle h) { free(h); }

const LV2_Descriptor kDescriptor = {"urn:hask:test:synth", instantiate, connect, nullptr, run, nullptr, cleanup,
                                    nullptr};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
