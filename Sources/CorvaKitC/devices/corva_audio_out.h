// corva_audio_out: the output-device list an output chooser needs, over ALSA's device hints: list
// the PCMs able to play, find one by name, and tell the default. A device is chosen by its ALSA
// name ("default", "hw:CARD=PCH,DEV=0", a configured PCM); an empty name is the system's default
// output ("automatic"), ALSA's "default". The list, current, automatic and pick shape fits the
// route panel's output lane. Main thread (or any one thread at a time: the current-name text is
// one process-wide buffer).
#pragma once

constexpr int kCorvaAudioOutNameBytes = 128;
constexpr int kCorvaAudioOutMax = 64;

// Fills up to capacity names (slots of 128 bytes) of the PCMs able to play, in ALSA's order; a
// PCM that says it only records, or that refuses to open for playback (busy counts as able), is
// left out, and so are names over 127 bytes. Returns the count; 0 when the hints can't be read.
// `user` is not used (the route panel's lane shape).
int corva_audio_out_list(void* user, char (*names)[kCorvaAudioOutNameBytes], int capacity);
// The device of that exact name as its 1-based place in the list; the default ("default") for a
// null or empty name; 0 when there is none.
int corva_audio_out_device(const char* name);
// True for a null or empty name and for a name no output device has.
bool corva_audio_out_is_auto(const char* name);
// The name itself when an output device has it; else the default output's name in a
// process-wide text (empty when there is no default).
const char* corva_audio_out_current(const char* name);
// A name's description from the hints ("Discard all samples ..."), first line only; empty
// when there is none.
void corva_audio_out_describe(const char* name, char* out, int size);
