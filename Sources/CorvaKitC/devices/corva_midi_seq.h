// corva_midi_seq: MIDI ports through the ALSA sequencer, in the shape of the route panel's MIDI
// lanes: list the ports that send (inputs) or take (outputs) MIDI, pick one by name ("*" for
// every input, empty for none), read what arrives as raw MIDI bytes and send bytes out. A port is
// named "<client>:<port>" as the sequencer calls them. A machine without a sequencer opens no
// record (the caller shows no MIDI lanes and says why). One thread at a time per record (the
// owner's main thread); owns its sequencer client.
#pragma once

#include <cstdint>

constexpr int kCorvaMidiNameBytes = 128;

struct CorvaMidiSeq;

// Opens a sequencer client of that name with one port that receives and one that sends. Null with
// "NO MIDI SEQUENCER (<reason>)" in err when the system has none.
CorvaMidiSeq* corva_midi_seq_open(const char* client_name, char* err, int err_size);
void corva_midi_seq_close(CorvaMidiSeq* seq);
// The ports of other clients that send MIDI (inputs true) or take it (inputs false), in the
// sequencer's order, up to capacity names. The `current` argument of the lane shape is not used.
int corva_midi_seq_list(CorvaMidiSeq* seq, bool inputs, char (*names)[kCorvaMidiNameBytes], int capacity);
// Connects the input (every input for "*", none for "") or the output; false, with the old choice
// kept, when a named port is not there or refuses.
bool corva_midi_seq_pick(CorvaMidiSeq* seq, bool inputs, const char* name);
// The chosen input ("*" for all) or output; "" for none.
const char* corva_midi_seq_current(const CorvaMidiSeq* seq, bool inputs);
// Raw MIDI bytes of events waiting on the input port (never blocks); the number of bytes.
int corva_midi_seq_read(CorvaMidiSeq* seq, uint8_t* bytes, int capacity);
// Sends raw MIDI bytes to the chosen output; false without one or on failure.
bool corva_midi_seq_send(CorvaMidiSeq* seq, const uint8_t* bytes, int length);
