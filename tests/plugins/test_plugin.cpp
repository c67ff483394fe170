// A VST2 plug-in of our own for the host's tests, built as one shared module per variant (the
// TP_* definition chooses it). It processes audio in simple, checkable ways and appends what
// happens to it to the file named by $TEST_PLUGIN_LOG, one "word value" line per event: the
// host's answers at its entry point and when it is switched on, its dispatcher calls, and the
// time info it saw last. Any thread the host calls it on.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_vst_abi.h"

using namespace vst_abi;

#if defined(TP_STEREO_CHUNKS)
constexpr int kIn = 2, kOut = 2, kParams = 3;
constexpr int32_t kFlags = effFlagsCanReplacing | effFlagsProgramChunks;
constexpr const char* kName = "Test Stereo";
#elif defined(TP_PARAMS_ONLY)
constexpr int kIn = 2, kOut = 2, kParams = 4;
constexpr int32_t kFlags = effFlagsCanReplacing;
constexpr const char* kName = "";  // no name of its own: the host names it after the file
#elif defined(TP_MONO)
constexpr int kIn = 1, kOut = 1, kParams = 1;
constexpr int32_t kFlags = effFlagsCanReplacing;
constexpr const char* kName = "Test Mono";
#elif defined(TP_ONE_INPUT)
constexpr int kIn = 1, kOut = 2, kParams = 1;
constexpr int32_t kFlags = effFlagsCanReplacing;
constexpr const char* kName = "Test One Input";
#elif defined(TP_NO_REPLACING)
constexpr int kIn = 2, kOut = 2, kParams = 1;
constexpr int32_t kFlags = 0;
constexpr const char* kName = "Test Accumulating";
#elif defined(TP_BAD_MAGIC) || defined(TP_MAIN_ONLY) || defined(TP_UNRESOLVED) || defined(TP_NO_ENTRY)
constexpr int kIn = 2, kOut = 2, kParams = 1;
constexpr int32_t kFlags = effFlagsCanReplacing;
constexpr const char* kName = "Test Plain";
#elif defined(TP_TEN_OUTPUTS)
constexpr int kIn = 2, kOut = 10, kParams = 1;
constexpr int32_t kFlags = effFlagsCanReplacing;
constexpr const char* kName = "Test Ten Outputs";
#elif defined(TP_SYNTH)
constexpr int kIn = 0, kOut = 2, kParams = 1;
constexpr int32_t kFlags = effFlagsCanReplacing | effFlagsIsSynth;
constexpr const char* kName = "Test Synth";
#else
#error "choose a TP_* variant"
#endif

namespace {

void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* fmt, ...) {
  const char* path = getenv("TEST_PLUGIN_LOG");
  if (!path || !*path) return;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t w = write(fd, line, (size_t)n);
  (void)w;
  close(fd);
}

struct Instance {
  AEffect effect;
  HostCallback host;
  std::atomic<float> params[kParams];
  // Last time info seen while processing (audio thread), read at stop.
  std::atomic<double> seen_pos{-1}, seen_tempo{0}, seen_ppq{0};
  std::atomic<int> seen_flags{0};
  unsigned char chunk[4 + 4 * kParams];
  // Plain (not atomic) like most plug-ins' own state: written by every block, read by the state
  // calls, so a host that lets the two overlap shows up as a data race under the thread checker.
  long blocks = 0;
  long blocks_at_save = 0;
};

Instance* inst(AEffect* e) { return static_cast<Instance*>(e->object); }

void log_host_answers(Instance* in, const char* when) {
  HostCallback h = in->host;
  AEffect* e = &in->effect;
  char vendor[64] = "unset", product[64] = "unset";
  log_line("%s.version %ld", when, (long)h(e, audioMasterVersion, 0, 0, nullptr, 0));
  log_line("%s.rate %ld", when, (long)h(e, audioMasterGetSampleRate, 0, 0, nullptr, 0));
  log_line("%s.block %ld", when, (long)h(e, audioMasterGetBlockSize, 0, 0, nullptr, 0));
  log_line("%s.id %ld", when, (long)h(e, audioMasterCurrentId, 0, 0, nullptr, 0));
  log_line("%s.vendor_ret %ld", when, (long)h(e, audioMasterGetVendorString, 0, 0, vendor, 0));
  log_line("%s.vendor %s", when, vendor);
  log_line("%s.product_ret %ld", when, (long)h(e, audioMasterGetProductString, 0, 0, product, 0));
  log_line("%s.product %s", when, product);
  log_line("%s.vendor_version %ld", when, (long)h(e, audioMasterGetVendorVersion, 0, 0, nullptr, 0));
  log_line("%s.language %ld", when, (long)h(e, audioMasterGetLanguage, 0, 0, nullptr, 0));
  log_line("%s.automate %ld", when, (long)h(e, audioMasterAutomate, 0, 0, nullptr, 0.5f));
  log_line("%s.want_midi %ld", when, (long)h(e, audioMasterWantMidi, 0, 1, nullptr, 0));
  log_line("%s.update_display %ld", when, (long)h(e, audioMasterUpdateDisplay, 0, 0, nullptr, 0));
  log_line("%s.begin_edit %ld", when, (long)h(e, audioMasterBeginEdit, 0, 0, nullptr, 0));
  log_line("%s.end_edit %ld", when, (long)h(e, audioMasterEndEdit, 0, 0, nullptr, 0));
  log_line("%s.size_window %ld", when, (long)h(e, audioMasterSizeWindow, 300, 200, nullptr, 0));
  log_line("%s.get_time_null %d", when, h(e, audioMasterGetTime, 0, 0, nullptr, 0) == 0 ? 1 : 0);
  log_line("%s.unknown %ld", when, (long)h(e, 999, 0, 0, nullptr, 0));
  for (const char* can : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "sizeWindow", "receiveVstEvents"})
    log_line("%s.can.%s %ld", when, can, (long)h(e, audioMasterCanDo, 0, 0, const_cast<char*>(can), 0));
  log_line("%s.can.null %ld", when, (long)h(e, audioMasterCanDo, 0, 0, nullptr, 0));
}

intptr_t dispatcher(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  Instance* in = inst(e);
  switch (opcode) {
    case effOpen:
      log_line("op open");
      return 0;
    case effClose:
      log_line("op close");
      delete in;
      return 0;
    case effSetSampleRate:
      log_line("op rate %g", (double)opt);
      return 0;
    case effSetBlockSize:
      log_line("op block %ld", (long)value);
      return 0;
    case effMainsChanged:
      log_line("op mains %ld", (long)value);
      if (value) log_host_answers(in, "on");
      return 0;
    case effStartProcess:
      log_line("op start");
      return 0;
    case effStopProcess:
      log_line("op stop");
      log_line("time.pos %g", in->seen_pos.load());
      log_line("time.tempo %g", in->seen_tempo.load());
      log_line("time.ppq %g", in->seen_ppq.load());
      log_line("time.flags %d", in->seen_flags.load());
      return 0;
    case effGetEffectName:
      if (!kName[0]) return 0;
      strcpy(static_cast<char*>(ptr), kName);
      return 1;
    case effGetParamName:
      if (index == 0) strcpy(static_cast<char*>(ptr), "Gain");
      return 0;
    case effGetParamDisplay:
      snprintf(static_cast<char*>(ptr), 64, "%.2f", (double)in->params[index].load());
      return 0;
    case effProcessEvents: {
      const VstEvents* ev = static_cast<const VstEvents*>(ptr);
      const VstMidiEvent* first = reinterpret_cast<const VstMidiEvent*>(ev->events[0]);
      log_line("events %d first %02x %02x %02x size %d", ev->numEvents, (unsigned char)first->midiData[0],
               (unsigned char)first->midiData[1], (unsigned char)first->midiData[2], first->byteSize);
      return 1;
    }
    case effGetChunk: {
      // "TPCK" and the parameters: a form the host's own parameter dump never takes.
      in->blocks_at_save = in->blocks;
      memcpy(in->chunk, "TPCK", 4);
      for (int i = 0; i < kParams; ++i) {
        float v = in->params[i].load();
        memcpy(in->chunk + 4 + 4 * i, &v, 4);
      }
      *static_cast<void**>(ptr) = in->chunk;
      return (intptr_t)sizeof in->chunk;
    }
    case effSetChunk: {
      const unsigned char* data = static_cast<const unsigned char*>(ptr);
      log_line("op set_chunk %ld", (long)value);
      if (value != (intptr_t)sizeof in->chunk || memcmp(data, "TPCK", 4) != 0) return 0;
      for (int i = 0; i < kParams; ++i) {
        float v;
        memcpy(&v, data + 4 + 4 * i, 4);
        in->params[i].store(v);
      }
      return 1;
    }
    default:
      return 0;
  }
}

void set_parameter(AEffect* e, int32_t index, float v) {
  if (index >= 0 && index < kParams) inst(e)->params[index].store(v);
}
float get_parameter(AEffect* e, int32_t index) {
  return index >= 0 && index < kParams ? inst(e)->params[index].load() : 0.0f;
}

// Gain is parameter 0 scaled so that 0.5 is unity. Channel k of the output is input k (or input
// 0 when there are fewer inputs) times the gain, times 0.5 more for every further output.
void process_replacing(AEffect* e, float** inputs, float** outputs, int32_t frames) {
  Instance* in = inst(e);
  const VstTimeInfo* t = reinterpret_cast<const VstTimeInfo*>(in->host(e, audioMasterGetTime, 0, 0, nullptr, 0));
  if (t) {
    in->seen_pos.store(t->samplePos);
    in->seen_tempo.store(t->tempo);
    in->seen_ppq.store(t->ppqPos);
    in->seen_flags.store(t->flags);
  }
  in->blocks++;
  float gain = in->params[0].load() * 2.0f;
  for (int ch = 0; ch < kOut; ++ch) {
    const float* src = kIn > 0 ? inputs[ch < kIn ? ch : 0] : nullptr;
    float scale = gain;
    for (int k = kIn > 0 ? kIn : 1; k <= ch; ++k) scale *= 0.5f;
    for (int i = 0; i < frames; ++i) outputs[ch][i] = src ? src[i] * scale : 0.25f;
  }
}

#if defined(TP_UNRESOLVED)
extern "C" void tp_symbol_nobody_defines();
#endif

AEffect* create(HostCallback host) {
#if defined(TP_UNRESOLVED)
  tp_symbol_nobody_defines();
#endif
  log_line("entry.version %ld", (long)host(nullptr, audioMasterVersion, 0, 0, nullptr, 0));
  log_line("entry.rate %ld", (long)host(nullptr, audioMasterGetSampleRate, 0, 0, nullptr, 0));
  log_line("entry.block %ld", (long)host(nullptr, audioMasterGetBlockSize, 0, 0, nullptr, 0));
#if defined(TP_BAD_MAGIC)
  // The host never closes a record without the magic word, so it must not own memory.
  static Instance kept;
  Instance* in = &kept;
#else
  Instance* in = new Instance{};
#endif
  in->host = host;
  for (auto& p : in->params) p.store(0.5f);
  AEffect* e = &in->effect;
#if defined(TP_BAD_MAGIC)
  e->magic = 0x12345678;
#else
  e->magic = kEffectMagic;
#endif
  e->dispatcher = dispatcher;
  e->setParameter = set_parameter;
  e->getParameter = get_parameter;
  e->numPrograms = 1;
  e->numParams = kParams;
  e->numInputs = kIn;
  e->numOutputs = kOut;
  e->flags = kFlags;
  e->object = in;
  e->uniqueID = 0x54737450;  // 'TstP'
  e->version = 1;
  e->processReplacing = (kFlags & effFlagsCanReplacing) ? process_replacing : nullptr;
  log_line("entry.done 1");
  return e;
}

}  // namespace

#if defined(TP_NO_ENTRY)
extern "C" __attribute__((visibility("default"))) AEffect* tp_not_an_entry(HostCallback host) { return create(host); }
#elif defined(TP_MAIN_ONLY)
// The older entry name; an assembler label keeps the C++ compiler from treating it as the program's main.
extern "C" __attribute__((visibility("default"))) AEffect* tp_old_entry(HostCallback host) __asm__("main");
AEffect* tp_old_entry(HostCallback host) { return create(host); }
#else
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(HostCallback host) { return create(host); }
#endif
