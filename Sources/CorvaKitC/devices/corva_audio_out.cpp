// corva_audio_out: output devices from ALSA's device hints (see corva_audio_out.h).
#include "corva_audio_out.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns ALSA's PCM hints into a filtered, ordered list and answers questions about names by
// walking it again on each call. Listing, lookup and description each hand a callback to one
// walker, which filters by name length and playback ability and ends when the callback returns
// false; the automatic and current checks build on the lookup. No list is cached, so a device's
// place can change between calls.
constexpr const char* kDefaultName = "default";

char g_current[kCorvaAudioOutNameBytes];

// A hint's PCM can play: it does not say it only records, and it opens for playback.
bool plays(const char* name, const char* ioid) {
  if (ioid && strcmp(ioid, "Input") == 0) return false;
  if (ioid && strcmp(ioid, "Output") == 0) return true;
  snd_pcm_t* pcm = nullptr;
  const int rc = snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (rc == 0) snd_pcm_close(pcm);
  // A busy PCM is one that plays but is held elsewhere, so it stays listed; the non-blocking open
  // reports that at once instead of waiting.
  return rc == 0 || rc == -EBUSY;
}

// Calls fn(name, description) for every output in order until it returns false.
template <typename Fn>
int each_output(Fn fn) {
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) != 0 || !hints) return 0;
  int n = 0;
  for (void** h = hints; *h; h++) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* ioid = snd_device_name_get_hint(*h, "IOID");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    bool more = true;
    if (name && strlen(name) < kCorvaAudioOutNameBytes && plays(name, ioid)) {
      n++;
      more = fn(name, desc ? desc : "");
    }
    free(name);
    free(ioid);
    free(desc);
    if (!more) break;
  }
  snd_device_name_free_hint(hints);
  return n;
}

}  // namespace

int corva_audio_out_list(void*, char (*names)[kCorvaAudioOutNameBytes], int capacity) {
  if (!names || capacity <= 0) return 0;
  int count = 0;
  each_output([&](const char* name, const char*) {
    snprintf(names[count++], kCorvaAudioOutNameBytes, "%s", name);
    // Ending the walk when count reaches capacity keeps the next write inside names.
    return count < capacity;
  });
  return count;
}

int corva_audio_out_device(const char* name) {
  const char* want = name && *name ? name : kDefaultName;
  int found = 0, at = 0;
  each_output([&](const char* n, const char*) {
    at++;
    if (strcmp(n, want) == 0) found = at;
    // The walk ends after kCorvaAudioOutMax outputs, so a match in 65th place gives 0.
    return found == 0 && at < kCorvaAudioOutMax;
  });
  return found;
}

bool corva_audio_out_is_auto(const char* name) { return !name || !*name || corva_audio_out_device(name) == 0; }

const char* corva_audio_out_current(const char* name) {
  if (name && *name && corva_audio_out_device(name) != 0) return name;
  snprintf(g_current, sizeof g_current, "%s", corva_audio_out_device(kDefaultName) ? kDefaultName : "");
  return g_current;
}

void corva_audio_out_describe(const char* name, char* out, int size) {
  if (!out || size <= 0) return;
  out[0] = 0;
  if (!name) return;
  each_output([&](const char* n, const char* desc) {
    if (strcmp(n, name) != 0) return true;
    // Cuts at the first newline: "Card\nStereo" is written as "Card".
    snprintf(out, (size_t)size, "%.*s", (int)strcspn(desc, "\n"), desc);
    return false;
  });
}
