// corva_vst: the VST2 host behind the rack's host table. Plug-ins are ELF shared objects in the
// plug-in folders; the scan reads their headers and dynamic symbols and never loads them. Loading
// is dlopen and the entry point. Main thread for all but corva_vst2_process and the block bracket
// (audio thread, no locks, allocation or system calls). Owns each plug-in record, its channel
// arrays and its library handle.
#include "corva_vst.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "corva_block_boundary.h"
#include "corva_file_io.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "corva_vst_abi.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Limits and the plug-in record
// [SECTION] Handshake
// [SECTION] ELF
// [SECTION] Scan
// [SECTION] Host callback
// [SECTION] Load and dispose
// [SECTION] Process
// [SECTION] Parameters, state, editor
// [SECTION] State files
// [SECTION] Table

// ---------------------------------------------------------------------------------------------
// [SECTION] Limits and the plug-in record
// ---------------------------------------------------------------------------------------------

using namespace vst_abi;

namespace {

// Sizes both `outputs` and the input pointer array in corva_vst2_process. corva_vst2_load refuses
// an effect that reports more channels than this, which is what keeps the plug-in from indexing
// past either array.
constexpr int kMaxChannels = 8;
// Messages that may wait for the next processed block; plug_midi drops whatever arrives when the
// queue is full.
constexpr int kMidiQueue = 64;
constexpr int kNameBytes = 128;
constexpr int kHostTextBytes = 256;  // zeroed buffer handed to name and display calls
// Compared with the length without its terminator, so the longest path accepted has 1023 bytes.
constexpr size_t kMaxPathBytes = 1024;
constexpr long long kMaxStateBytes = 64LL * 1024 * 1024 - 1;
constexpr size_t kMaxSymbolBytes = 64u * 1024 * 1024;  // bound on .dynsym and .dynstr reads
// The longest a single wait for the audio thread may last. corva_vst2_dispose can wait twice, once
// for the plug-in and once for the block boundary.
constexpr auto kLeaveBound = std::chrono::seconds(2);
// Starts a state made from plain parameter values: these four bytes, then one little-endian 32-bit
// float per parameter. It is stored in saved files, so a changed tag would make
// corva_vst2_set_state take older dumps for plug-in chunks.
constexpr char kParamDumpTag[4] = {'C', 'K', 'P', '0'};
constexpr int kHostVersion = 2400;
constexpr int kVendorVersion = 1000;
// Quarter notes per minute. The factor 2.0 in the audioMasterGetTime answer is this tempo divided
// by 60, so the two must change together.
constexpr double kTempo = 120.0;

}  // namespace

// The record must keep its address from load to disposal: the effect's resvd1, the context in
// `iface` and the pointers inside `events` all lead back into it.
struct CorvaVst2Plug {
  void* bundle;  // dlopen handle
  // Made by the plug-in's entry function and not freed here; effClose ends its life, and its code
  // goes with `bundle`.
  AEffect* effect;
  CorvaPlugIface iface;
  char name[kNameBytes];
  float rate;
  // Length in samples of each output array and of `silence`, and so the largest block
  // corva_vst2_process accepts.
  int32_t block;
  uint8_t is_synth;
  int32_t midi_count;
  // All the arrays are allocated whatever the effect's channel count, so the plug-in never gets a
  // null output pointer.
  float* outputs[kMaxChannels];
  // A zeroed block shared by every input that gets neither left nor right. Host code does not
  // write to it after load.
  float* silence;
  VstMidiEvent midi_events[kMidiQueue];
  // Its event pointers are set once at load to the entries of `midi_events`; a block only fills in
  // the count.
  VstEvents events;
  VstTimeInfo time_info;
  // Samples run since load. Blocks skipped under a hold do not advance it, so the plug-in's clock
  // stands still meanwhile.
  double position;
  // Gates size requests, idle calls and closing; the closing paths drop it before they dispatch
  // effEditClose.
  uint8_t editor_open;
  void (*size_fn)(void* user, int width, int height);
  void* size_user;
  // The handshake with the audio thread: it raises in_process before it looks at hold and runs
  // the plug-in only while hold is 0; the main thread raises hold before it waits for
  // in_process to fall. Both sides use sequentially consistent order, so either the audio
  // thread sees hold and skips the block or the main thread sees it inside and waits.
  std::atomic<int> in_process;
  // A flag and not a counter: the first release ends the hold, so holds must not be nested.
  std::atomic<int> hold;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Handshake
// ---------------------------------------------------------------------------------------------

namespace {

// The bracketed blocks of every rack: a plug-in taken out of a rack is disposed only once no
// block that may have fetched it before runs.
CorvaBlockBoundary g_blocks;

// Answers for the plug-in's rate and block questions while it is opened and not yet bound.
std::atomic<float> g_loading_rate{0.0f};
std::atomic<int> g_loading_block{0};
// True while an entry function runs on this thread. The effect's resvd1 is not yet set by the host
// then, so plug_of must not read a record pointer from it.
thread_local bool t_in_entry = false;

// Polls `done` about every 100 microseconds until it holds or the bound passes. The condition is
// tested before the clock, so one that already holds returns true without sleeping.
template <typename Done>
bool wait_bounded(Done done) {
  // The steady clock keeps a change of the system time from stretching or cutting the wait.
  auto deadline = std::chrono::steady_clock::now() + kLeaveBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// Keeps the audio thread off the plug-in: true once no block runs it; blocks arriving meanwhile
// pass unchanged. False (and the hold dropped) when the audio thread did not leave in time.
bool hold_plug(CorvaVst2Plug* plug) {
  plug->hold.store(1, std::memory_order_seq_cst);
  if (wait_bounded([plug] { return plug->in_process.load(std::memory_order_seq_cst) == 0; })) return true;
  // After a timeout the plug-in goes back to normal running, since the caller gives up its work
  // and would not call release_plug.
  plug->hold.store(0, std::memory_order_release);
  return false;
}

void release_plug(CorvaVst2Plug* plug) { plug->hold.store(0, std::memory_order_release); }

// Waits until a bracketed block that may have fetched the handle before it left the audio path
// has ended. Nothing to wait for when no block is in flight.
bool wait_block_boundary() {
  return corva_block_boundary_wait(&g_blocks, (int)std::chrono::milliseconds(kLeaveBound).count());
}

// Accepts a null or zero-sized buffer, so load paths can report a reason without checking whether
// the caller wants one.
void set_error(char* error, int error_size, const char* text) {
  if (error && error_size > 0) corva_text_cut(error, (size_t)error_size, text);
}

}  // namespace

// Enter must come before the audio thread fetches a plug-in handle from a rack, and leave after
// its last use of it. in_process alone cannot show a block that holds the handle but has not yet
// reached corva_vst2_process.
void corva_vst2_block_enter() { corva_block_enter(&g_blocks); }
void corva_vst2_block_leave() { corva_block_leave(&g_blocks); }

// ---------------------------------------------------------------------------------------------
// [SECTION] ELF
// ---------------------------------------------------------------------------------------------
// Only the header, the section table, .dynsym and its string table are read, each checked
// against the file's size, so a damaged or hostile file gives "no" rather than a wild read.

namespace {

// Both facts start as false, so every early return from elf_facts means "no" for whatever was not
// yet proven.
struct ElfFacts {
  bool runs_here = false;
  bool has_entry = false;
};

// Compares by subtraction because offset + size could wrap around in 64 bits. With a file of 100
// bytes, offset 90 and size 20, the first test passes and the second compares 20 with 10 and
// fails. The order matters: the subtraction is valid only once offset <= file_size is known.
bool span_fits(uint64_t offset, uint64_t size, uint64_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

// Works in two stages. The header alone settles runs_here; the symbol search is done only when
// want_entry is set. A fault in the symbol part leaves runs_here true and has_entry false.
ElfFacts elf_facts(const char* path, bool want_entry) {
  ElfFacts facts;
  struct stat st;
  int fd = corva_open_regular(path, &st);
  if (fd < 0) return facts;
  Elf64_Ehdr eh;
  // Accepts only a 64-bit little-endian x86-64 shared object, the layout the Elf64 structures
  // below are read with.
  if (!corva_pread_all(fd, &eh, sizeof eh, 0) ||
      memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_type != ET_DYN || eh.e_machine != EM_X86_64) {
    close(fd);
    return facts;
  }
  facts.runs_here = true;
  if (!want_entry) {
    close(fd);
    return facts;
  }
  const uint64_t file_size = (uint64_t)st.st_size;
  std::vector<Elf64_Shdr> sections;
  // The entry size must match because the table is read straight into an array of Elf64_Shdr. The
  // count is a 16-bit field, so this allocation stays below 4 MiB even before the file size is
  // considered.
  if (eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shnum > 0 &&
      span_fits(eh.e_shoff, (uint64_t)eh.e_shnum * sizeof(Elf64_Shdr), file_size)) {
    sections.resize(eh.e_shnum);
    if (!corva_pread_all(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), eh.e_shoff)) sections.clear();
  }
  for (const Elf64_Shdr& sh : sections) {
    // For a dynamic symbol table sh_link is the index of its string table, so it is checked
    // against the section count before it is used as one.
    if (sh.sh_type != SHT_DYNSYM || sh.sh_entsize != sizeof(Elf64_Sym) || sh.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strs = sections[sh.sh_link];
    // The bounds come before the vectors are made, so the sizes claimed by the file cannot ask for
    // more than the cap or more than the file holds.
    if (sh.sh_size > kMaxSymbolBytes || strs.sh_size > kMaxSymbolBytes || strs.sh_size == 0 ||
        !span_fits(sh.sh_offset, sh.sh_size, file_size) || !span_fits(strs.sh_offset, strs.sh_size, file_size))
      continue;
    // The division rounds down, so a partial entry at the end of the section is left out.
    std::vector<Elf64_Sym> syms(sh.sh_size / sizeof(Elf64_Sym));
    std::vector<char> names(strs.sh_size);
    if (!corva_pread_all(fd, syms.data(), syms.size() * sizeof(Elf64_Sym), sh.sh_offset) ||
        !corva_pread_all(fd, names.data(), names.size(), strs.sh_offset))
      continue;
    for (const Elf64_Sym& sym : syms) {
      int type = ELF64_ST_TYPE(sym.st_info), bind = ELF64_ST_BIND(sym.st_info);
      // An undefined symbol is one the library imports. Counting it would accept a library that
      // merely calls a function of that name.
      if (type != STT_FUNC || (bind != STB_GLOBAL && bind != STB_WEAK) || sym.st_shndx == SHN_UNDEF) continue;
      if (sym.st_name >= names.size()) continue;
      const char* name = names.data() + sym.st_name;
      size_t room = names.size() - sym.st_name;
      if (strnlen(name, room) == room) continue;  // not terminated inside the table
      // These are the two names corva_vst2_load asks dlsym for; a name added in one place must be
      // added in the other.
      if (strcmp(name, "VSTPluginMain") == 0 || strcmp(name, "main") == 0) facts.has_entry = true;
    }
  }
  close(fd);
  return facts;
}

}  // namespace

bool corva_vst2_bundle_runs_here(const char* path) { return path && *path && elf_facts(path, false).runs_here; }

bool corva_vst2_exports_entry(const char* path) {
  if (!path || !*path) return false;
  ElfFacts f = elf_facts(path, true);
  return f.runs_here && f.has_entry;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Scan
// ---------------------------------------------------------------------------------------------

namespace {

void add_folder(char (*folders)[512], int max, int* n, const char* path) {
  // Relative folders are ignored, and so is one whose copy fails. The count moves only after a
  // successful copy, so the next folder reuses the slot.
  if (*n < max && path[0] == '/' && corva_text_copy(folders[*n], sizeof folders[*n], path)) ++*n;
}

bool ends_with_so(const char* name) {
  size_t n = strlen(name);
  // Needs at least one character before the suffix: "a.so" passes with four, while ".so" alone
  // does not.
  return n >= 4 && strcmp(name + n - 3, ".so") == 0;
}

// Looks at the group and other write bits only: mode 0755 gives false, 0775 gives true. The scan
// skips such files and the load refuses them with its own message.
bool writable_by_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The resolved plug-in folders, without repeats.
std::vector<std::string> resolved_roots() {
  char folders[16][512];
  int n = corva_vst2_folders(folders, 16);
  std::vector<std::string> roots;
  for (int i = 0; i < n; ++i) {
    char real[PATH_MAX];
    // A folder that does not exist cannot be resolved and is passed over without an error.
    if (!realpath(folders[i], real)) continue;
    // Comparing resolved paths catches one folder reached by two names, which would otherwise list
    // its plug-ins twice. The first position is kept.
    if (std::find(roots.begin(), roots.end(), real) == roots.end()) roots.emplace_back(real);
  }
  return roots;
}

// Appends to `entries` from *count on, which all folders of a scan share. `depth` is 1 for a
// plug-in folder and 0 for the folders inside it, so the search goes one level down and no
// further. An unreadable folder adds nothing.
void scan_dir(const std::string& dir, CorvaFxHostEntry* entries, int max, int* count, int depth) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (*count < max) {
    struct dirent* de = readdir(d);
    if (!de) break;
    // Also skips "." and "..", without which the walk would enter the same folder again and its
    // parent.
    if (de->d_name[0] == '.') continue;
    std::string path = dir == "/" ? "/" + std::string(de->d_name) : dir + "/" + de->d_name;
    if (path.size() >= kMaxPathBytes) continue;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;  // symbolic links are neither files nor folders here
    if (S_ISDIR(st.st_mode)) {
      if (depth > 0) scan_dir(path, entries, max, count, 0);
      continue;
    }
    if (!S_ISREG(st.st_mode) || !ends_with_so(de->d_name) || writable_by_others(st)) continue;
    // Comes last among the tests because it opens the file and reads its tables; the tests before
    // it need only the name and the file's status.
    if (!corva_vst2_exports_entry(path.c_str())) continue;
    CorvaFxHostEntry* e = &entries[*count];
    memset(e, 0, sizeof *e);
    // A path that does not fit leaves *count alone, so the half-filled entry is overwritten by the
    // next find or stays beyond the reported count.
    if (!corva_text_copy(e->path, sizeof e->path, path.c_str())) continue;
    std::string name(de->d_name, strlen(de->d_name) - 3);
    corva_text_cut(e->name, sizeof e->name, name.c_str());
    ++*count;
  }
  closedir(d);
}

// Folds ASCII capitals only and does not depend on the locale; bytes of 128 and above compare as
// they are.
int fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// Orders names without regard to case. A shorter name precedes its extensions: for "amp" and
// "Amp2" the loop stops at the terminator of the first, and 0 is less than '2'. Equal names give
// false both ways, as a sort's comparison must.
bool name_before(const CorvaFxHostEntry& a, const CorvaFxHostEntry& b) {
  const unsigned char* x = (const unsigned char*)a.name;
  const unsigned char* y = (const unsigned char*)b.name;
  while (*x && fold(*x) == fold(*y)) ++x, ++y;
  return fold(*x) < fold(*y);
}

// The same rule the scan lists by, for one path: its real path is a regular file ending in
// ".so" directly in a plug-in folder or in a folder directly inside one, no name on the way
// beginning with ".". The real path is written to `real` on success.
const char* listed_refusal(const char* path, char real[PATH_MAX], struct stat* st) {
  if (!realpath(path, real)) return CORVA_VST2_ERR_NOT_LIBRARY;
  if (stat(real, st) != 0 || !S_ISREG(st->st_mode)) return CORVA_VST2_ERR_NOT_LIBRARY;
  const char* base = strrchr(real, '/');
  if (!base || !ends_with_so(base + 1)) return CORVA_VST2_ERR_NOT_LISTED;
  for (const std::string& root : resolved_roots()) {
    // The closing slash makes the match end at a folder name: without it "/usr/lib/vst" would also
    // match "/usr/lib/vst2/a.so".
    std::string prefix = root == "/" ? root : root + "/";
    if (strncmp(real, prefix.c_str(), prefix.size()) != 0) continue;
    const char* rest = real + prefix.size();
    const char* slash = strchr(rest, '/');
    // With the prefix removed, "a.so" and "sub/a.so" pass, while "sub/more/a.so" has a second
    // slash. The loop goes on rather than refusing, because another root may lie deeper and hold
    // the file directly.
    if (slash && strchr(slash + 1, '/')) continue;  // two folders down: not listed
    if (rest[0] == '.' || (slash && slash[1] == '.')) continue;
    // The scan could not store such a path in an entry, so it would not have been listed.
    if (strlen(real) >= sizeof(CorvaFxHostEntry{}.path)) continue;
    return nullptr;
  }
  return CORVA_VST2_ERR_NOT_LISTED;
}

}  // namespace

int corva_vst2_folders(char (*folders)[512], int max) {
  if (!folders || max <= 0) return 0;
  int n = 0;
  const char* env = getenv("VST_PATH");
  // A non-empty VST_PATH replaces the default folders instead of adding to them, even when none of
  // its parts is usable.
  if (env && *env) {
    std::string all(env);
    size_t start = 0;
    // For "/a:/b" the first pass takes "/a" and moves start to 3, the second takes "/b" and moves
    // it to 6, past the size of 5. A trailing colon gives one more pass with an empty part, which
    // is skipped.
    while (start <= all.size()) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      std::string part = all.substr(start, end - start);
      if (!part.empty()) add_folder(folders, max, &n, part.c_str());
      start = end + 1;
    }
    return n;
  }
  const char* home = getenv("HOME");
  if (home && *home) {
    std::string user = std::string(home) + "/.vst";
    add_folder(folders, max, &n, user.c_str());
  }
  add_folder(folders, max, &n, "/usr/local/lib/vst");
  add_folder(folders, max, &n, "/usr/lib/vst");
  return n;
}

int corva_vst2_scan(CorvaFxHostEntry* entries, int max) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!entries || max <= 0) return 0;
  int count = 0;
  for (const std::string& root : resolved_roots()) scan_dir(root, entries, max, &count, 1);
  // Sorting comes after the limit has been applied, so a full list holds the first `max` plug-ins
  // found and not the first by name. The stable sort keeps equal names in folder order.
  std::stable_sort(entries, entries + count, name_before);
  return count;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Host callback
// ---------------------------------------------------------------------------------------------

namespace {

// Gives null inside the entry function and also while resvd1 is still 0, so callers must handle an
// effect without a record.
CorvaVst2Plug* plug_of(AEffect* effect) {
  if (!effect || t_in_entry) return nullptr;
  return reinterpret_cast<CorvaVst2Plug*>(effect->resvd1);
}

// The callback passes no buffer size, so the plug-in's buffer has to hold the whole text with its
// terminator; keep these texts short.
intptr_t write_host_text(void* ptr, const char* text) {
  if (ptr) memcpy(ptr, text, strlen(text) + 1);
  return 1;
}

// One callback serves every plug-in and finds the record through the effect. It can run inside the
// entry function, during any dispatch and inside audio processing, so its answers take no lock and
// allocate nothing. An opcode not listed answers 0.
intptr_t host_callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float) {
  CorvaVst2Plug* plug = plug_of(effect);
  switch (opcode) {
    case audioMasterAutomate: return 1;
    case audioMasterVersion: return kHostVersion;
    case audioMasterCurrentId: return effect ? effect->uniqueID : 0;
    case audioMasterWantMidi: return 1;
    case audioMasterGetTime: {
      if (!plug) return 0;
      // The answer points into the record, so it stays valid after the return but is overwritten
      // by the plug-in's next time request.
      VstTimeInfo* t = &plug->time_info;
      memset(t, 0, sizeof *t);
      t->samplePos = plug->position;
      t->sampleRate = plug->rate;
      // Seconds times two beats per second at the fixed tempo: position 72000 at 48000 Hz is 1.5
      // s, which gives 3.0 quarter notes.
      t->ppqPos = plug->rate > 0 ? plug->position / plug->rate * 2.0 : 0.0;
      t->tempo = kTempo;
      t->timeSigNumerator = 4;
      t->timeSigDenominator = 4;
      t->flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstTimeSigValid;
      return reinterpret_cast<intptr_t>(t);
    }
    case audioMasterSizeWindow:
      if (plug && plug->editor_open && plug->size_fn) {
        // This opcode carries the width in `index` and the height in `value`.
        plug->size_fn(plug->size_user, index, (int)value);
        return 1;
      }
      return 0;
    case audioMasterGetSampleRate: {
      // As a whole number; a rate that is no usable number answers 0 rather than overflow.
      float rate = plug ? plug->rate : g_loading_rate.load(std::memory_order_relaxed);
      return std::isfinite(rate) && rate > 0.0f && rate < 1e9f ? (intptr_t)rate : 0;
    }
    case audioMasterGetBlockSize: return plug ? plug->block : g_loading_block.load(std::memory_order_relaxed);
    case audioMasterGetVendorString: return write_host_text(ptr, "PennFold");
    case audioMasterGetProductString: return write_host_text(ptr, "CORVA");
    case audioMasterGetVendorVersion: return kVendorVersion;
    case audioMasterCanDo: {
      const char* what = static_cast<const char*>(ptr);
      if (!what) return 0;
      for (const char* yes : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "sizeWindow"})
        if (strcmp(what, yes) == 0) return 1;
      return 0;
    }
    case audioMasterGetLanguage: return kVstLangEnglish;
    case audioMasterUpdateDisplay:
    case audioMasterBeginEdit:
    case audioMasterEndEdit: return 1;
    default: return 0;
  }
}

// A missing dispatcher answers 0, the same as an effect that does not handle the opcode.
intptr_t dispatch(AEffect* e, int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                  float opt = 0.0f) {
  return e && e->dispatcher ? e->dispatcher(e, opcode, index, value, ptr, opt) : 0;
}

// Unpacks a short MIDI message with the status in the lowest byte: 0x643C90 becomes 0x90, 0x3C,
// 0x64, a note-on for key 60 at velocity 100. deltaFrames is 0, so every queued event falls on the
// first sample of the next block. midi_count is a plain integer that corva_vst2_process resets, so
// both must run on the same thread.
void plug_midi(void* context, uint32_t message) {
  CorvaVst2Plug* plug = static_cast<CorvaVst2Plug*>(context);
  if (!plug || plug->midi_count >= kMidiQueue) return;
  VstMidiEvent* ev = &plug->midi_events[plug->midi_count];
  ev->deltaFrames = ev->flags = ev->noteLength = ev->noteOffset = 0;
  ev->midiData[0] = (char)(message & 0xff);
  ev->midiData[1] = (char)((message >> 8) & 0xff);
  ev->midiData[2] = (char)((message >> 16) & 0xff);
  ev->midiData[3] = ev->detune = ev->noteOffVelocity = 0;
  plug->midi_count++;
}

void plug_process(void* context, float* left, float* right, int frames) {
  corva_vst2_process(static_cast<CorvaVst2Plug*>(context), left, right, frames);
}

// Takes a partly allocated record too, since free accepts null. The effect and the library must
// already be closed, because this touches neither.
void free_plug(CorvaVst2Plug* plug) {
  for (float*& out : plug->outputs) free(out);
  free(plug->silence);
  delete plug;
}

// The plug-in's last rites: stop, close, then the library goes.
void close_effect(AEffect* effect, void* bundle, bool started) {
  // An effect refused before it was switched on gets no stop calls; the others get them in the
  // reverse order of the load.
  if (started) {
    dispatch(effect, effStopProcess);
    dispatch(effect, effMainsChanged, 0, 0);
  }
  dispatch(effect, effClose);
  // Must come last, because the dispatcher called above is code inside this library.
  if (bundle) dlclose(bundle);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Load and dispose
// ---------------------------------------------------------------------------------------------

CorvaVst2Plug* corva_vst2_load(const char* path, int block, char* error, int error_size, float rate) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  // Set before the plug-in's code first runs, since it may ask for its rate and block size from
  // inside the entry function.
  g_loading_rate.store(rate, std::memory_order_relaxed);
  g_loading_block.store(block, std::memory_order_relaxed);
  if (!path || !*path || strlen(path) >= kMaxPathBytes) {
    set_error(error, error_size, CORVA_VST2_ERR_BAD_PATH);
    return nullptr;
  }
  char real[PATH_MAX];
  struct stat st;
  // From here on only the resolved path is used, so the checks and dlopen all name the same
  // location.
  if (const char* why = listed_refusal(path, real, &st)) {
    set_error(error, error_size, why);
    return nullptr;
  }
  if (writable_by_others(st)) {
    set_error(error, error_size, CORVA_VST2_ERR_WRITABLE);
    return nullptr;
  }
  ElfFacts facts = elf_facts(real, true);
  if (!facts.runs_here) {
    set_error(error, error_size, CORVA_VST2_ERR_NOT_HERE);
    return nullptr;
  }
  if (!facts.has_entry) {  // never map a library that is no plug-in
    set_error(error, error_size, CORVA_VST2_ERR_NOT_VST2);
    return nullptr;
  }
  // RTLD_NOW makes an unresolved symbol fail here rather than at a first call during audio.
  // RTLD_LOCAL keeps the library's symbols out of the lookup for others, which matters when
  // several plug-ins export the same entry name.
  void* bundle = dlopen(real, RTLD_NOW | RTLD_LOCAL);
  if (!bundle) {
    set_error(error, error_size, CORVA_VST2_ERR_WONT_LOAD);
    return nullptr;
  }
  auto entry = reinterpret_cast<EntryFn>(dlsym(bundle, "VSTPluginMain"));
  if (!entry) entry = reinterpret_cast<EntryFn>(dlsym(bundle, "main"));
  if (!entry) {
    dlclose(bundle);
    set_error(error, error_size, CORVA_VST2_ERR_NOT_VST2);
    return nullptr;
  }
  t_in_entry = true;
  AEffect* effect = entry(host_callback);
  t_in_entry = false;
  if (!effect || effect->magic != kEffectMagic) {
    // Without the magic word the record is nobody's effect: its dispatcher is not called.
    dlclose(bundle);
    set_error(error, error_size, CORVA_VST2_ERR_NO_EFFECT);
    return nullptr;
  }
  // Clears anything the entry function left there, so callbacks before the record exists see no
  // plug-in instead of a stray pointer.
  effect->resvd1 = 0;
  const char* refusal = nullptr;
  if (!(effect->flags & effFlagsCanReplacing) || !effect->processReplacing)
    refusal = CORVA_VST2_ERR_NO_REPLACING;
  else if (effect->numInputs < 0 || effect->numOutputs < 0 || effect->numInputs > kMaxChannels ||
           effect->numOutputs > kMaxChannels)
    refusal = CORVA_VST2_ERR_CHANNELS;
  if (refusal) {
    close_effect(effect, bundle, false);
    set_error(error, error_size, refusal);
    return nullptr;
  }

  // The braces zero the record, so the array pointers are null if an allocation fails part way and
  // free_plug can still run.
  CorvaVst2Plug* plug = new CorvaVst2Plug{};
  plug->bundle = bundle;
  plug->effect = effect;
  plug->rate = rate;
  plug->block = block;
  plug->is_synth = (effect->flags & effFlagsIsSynth) ? 1 : 0;
  // A block size of 0 or less still gets one sample per array, so calloc returning null means
  // failure; corva_vst2_process then refuses every block.
  size_t frames = (size_t)std::max(block, 1);
  bool arrays = true;
  // The allocation stands on the left of && so that it runs even after an earlier failure, while
  // one failure keeps the result false.
  for (float*& out : plug->outputs) arrays = (out = (float*)calloc(frames, sizeof(float))) && arrays;
  arrays = (plug->silence = (float*)calloc(frames, sizeof(float))) && arrays;
  if (!arrays) {
    close_effect(effect, bundle, false);
    free_plug(plug);
    set_error(error, error_size, CORVA_VST2_ERR_WONT_LOAD);
    return nullptr;
  }
  for (int i = 0; i < kMidiQueue; ++i) {
    plug->midi_events[i].type = kVstMidiType;
    plug->midi_events[i].byteSize = (int32_t)sizeof(VstMidiEvent);
    plug->events.events[i] = &plug->midi_events[i];
  }
  plug->iface = {plug_process, plug_midi, plug};
  // Must precede effOpen: from here the callback finds the record and answers with this plug-in's
  // own rate, block size and time.
  effect->resvd1 = reinterpret_cast<intptr_t>(plug);

  dispatch(effect, effOpen);
  // Rate and block size go in while the effect is switched off, so it can prepare its buffers for
  // them when effMainsChanged turns it on.
  dispatch(effect, effSetSampleRate, 0, 0, nullptr, rate);
  dispatch(effect, effSetBlockSize, 0, block);
  dispatch(effect, effMainsChanged, 0, 1);
  dispatch(effect, effStartProcess);
  char text[kHostTextBytes] = {};
  // The name counts only if the effect both reports success and writes something. Otherwise the
  // file name up to its last dot serves: "Warm.Amp.so" gives "Warm.Amp".
  if (dispatch(effect, effGetEffectName, 0, 0, text) != 0 && text[0]) {
    text[kHostTextBytes - 1] = 0;
    corva_text_cut(plug->name, sizeof plug->name, text);
  } else {
    const char* base = strrchr(real, '/');
    std::string stem(base ? base + 1 : real);
    size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem.resize(dot);
    corva_text_cut(plug->name, sizeof plug->name, stem.c_str());
  }
  return plug;
}

void corva_vst2_dispose(CorvaVst2Plug* plug) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!plug) return;
  plug->hold.store(1, std::memory_order_seq_cst);
  // The first wait covers a block inside the plug-in, the second one that has fetched the handle
  // but not yet raised in_process. The record can be freed only after both. Take the plug-in out
  // of its rack before this call, or a later block could fetch it again.
  bool left = wait_bounded([plug] { return plug->in_process.load(std::memory_order_seq_cst) == 0; }) &&
              wait_block_boundary();
  if (!left) {
    // An audio block still runs it after the bound: freeing it now would pull the code and the
    // record from under that block. It stays loaded (and held) rather than crash the stream.
    fprintf(stderr, "vst: %s still in an audio block; left loaded\n", plug->name);
    return;
  }
  if (plug->editor_open) {
    // Dropped first so that size requests the plug-in makes while closing do not reach the window
    // callback.
    plug->editor_open = 0;
    dispatch(plug->effect, effEditClose);
  }
  close_effect(plug->effect, plug->bundle, true);
  free_plug(plug);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Process
// ---------------------------------------------------------------------------------------------

void corva_vst2_process(CorvaVst2Plug* plug, float* left, float* right, int frames) {
  // A block longer than the arrays is refused whole, not split. On every early return left and
  // right keep their input, so the sound passes through unprocessed.
  if (!plug || !plug->effect || frames <= 0 || frames > plug->block || !left || !right) return;
  plug->in_process.store(1, std::memory_order_seq_cst);
  if (plug->hold.load(std::memory_order_seq_cst) != 0) {
    plug->in_process.store(0, std::memory_order_seq_cst);
    return;
  }
  AEffect* e = plug->effect;
  // Events go in just before the audio they belong to. Those queued while the plug-in is held stay
  // in the queue until a block runs.
  if (plug->midi_count > 0) {
    plug->events.numEvents = plug->midi_count;
    plug->events.reserved = 0;
    dispatch(e, effProcessEvents, 0, 0, &plug->events);
    plug->midi_count = 0;
  }
  float* inputs[kMaxChannels];
  // Every pointer starts at the silent block, then the first two are replaced as far as the effect
  // has inputs. A mono effect hears the left channel only, and side-chain inputs hear silence.
  for (float*& in : inputs) in = plug->silence;
  if (e->numInputs >= 1) inputs[0] = left;
  if (e->numInputs >= 2) inputs[1] = right;
  // Output goes to the record's own arrays, so an effect that writes before it has read all its
  // input does not spoil left and right.
  e->processReplacing(e, inputs, plug->outputs, frames);
  plug->position += frames;
  size_t bytes = (size_t)frames * sizeof(float);
  // Outputs beyond the second are dropped, a single output is copied to both sides, and an effect
  // with no outputs leaves the signal as it was.
  if (e->numOutputs >= 2) {
    memcpy(left, plug->outputs[0], bytes);
    memcpy(right, plug->outputs[1], bytes);
  } else if (e->numOutputs == 1) {
    memcpy(left, plug->outputs[0], bytes);
    memcpy(right, plug->outputs[0], bytes);
  }
  // Lowered only after the copies, because the main thread may free the output arrays once it
  // reads 0.
  plug->in_process.store(0, std::memory_order_seq_cst);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Parameters, state, editor
// ---------------------------------------------------------------------------------------------

const char* corva_vst2_name(const CorvaVst2Plug* plug) { return plug ? plug->name : ""; }
bool corva_vst2_is_synth(const CorvaVst2Plug* plug) { return plug && plug->is_synth; }
CorvaPlugIface* corva_vst2_plug(CorvaVst2Plug* plug) { return plug ? &plug->iface : nullptr; }
int corva_vst2_num_params(const CorvaVst2Plug* plug) {
  return plug && plug->effect ? std::max(plug->effect->numParams, 0) : 0;
}

// Reads the effect's count at each call instead of a stored one. The getters and setters below
// rely on it to reject a null plug-in and an index out of range.
static bool valid_param(CorvaVst2Plug* plug, int index) {
  return plug && plug->effect && index >= 0 && index < plug->effect->numParams;
}

float corva_vst2_get_param(CorvaVst2Plug* plug, int index) {
  if (!valid_param(plug, index) || !plug->effect->getParameter) return 0.0f;
  return plug->effect->getParameter(plug->effect, index);
}

void corva_vst2_set_param(CorvaVst2Plug* plug, int index, float value) {
  if (!valid_param(plug, index) || !plug->effect->setParameter || !std::isfinite(value)) return;
  plug->effect->setParameter(plug->effect, index, value);
}

// The plug-in writes into a larger zeroed buffer, and the result is then cut to the caller's size.
// An invalid index, or an effect that writes nothing, leaves it empty and gives the fallback.
static void param_text(CorvaVst2Plug* plug, int opcode, int index, char* buf, int size, const char* fallback) {
  if (!buf || size <= 0) return;
  char text[kHostTextBytes] = {};
  if (valid_param(plug, index)) {
    dispatch(plug->effect, opcode, index, 0, text);
    text[kHostTextBytes - 1] = 0;
  }
  corva_text_cut(buf, (size_t)size, text[0] ? text : fallback);
}

void corva_vst2_param_name(CorvaVst2Plug* plug, int index, char* buf, int size) {
  param_text(plug, effGetParamName, index, buf, size, "---");
}

void corva_vst2_param_display(CorvaVst2Plug* plug, int index, char* buf, int size) {
  param_text(plug, effGetParamDisplay, index, buf, size, "");
}

uint8_t* corva_vst2_get_state(CorvaVst2Plug* plug, size_t* length) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (length) *length = 0;
  if (!length || !plug || !plug->effect) return nullptr;
  // The plug-in stays held while its state is read, so no block changes it half way; audio
  // arriving meanwhile passes unchanged.
  if (!hold_plug(plug)) return nullptr;
  AEffect* e = plug->effect;
  uint8_t* out = nullptr;
  // The chunk belongs to the plug-in, so it is copied before the hold ends. No chunk, an empty one
  // or a failed allocation leaves `out` null and leads to the parameter dump below. The caller
  // frees the returned bytes.
  if (e->flags & effFlagsProgramChunks) {
    void* chunk = nullptr;
    intptr_t size = dispatch(e, effGetChunk, 0, 0, &chunk);
    if (size > 0 && chunk && (out = (uint8_t*)malloc((size_t)size))) {
      memcpy(out, chunk, (size_t)size);
      *length = (size_t)size;
    }
  }
  if (!out) {
    int n = std::max(e->numParams, 0);
    // Tag plus four bytes per parameter: three parameters take 16 bytes, and an effect with none
    // still yields the 4-byte tag.
    size_t size = sizeof kParamDumpTag + 4 * (size_t)n;
    if ((out = (uint8_t*)malloc(size))) {
      memcpy(out, kParamDumpTag, sizeof kParamDumpTag);
      for (int i = 0; i < n; ++i) {
        float v = e->getParameter ? e->getParameter(e, i) : 0.0f;
        uint32_t bits;
        memcpy(&bits, &v, 4);
        // Written lowest byte first whatever the machine's order: 1.0f has the bits 0x3F800000 and
        // is stored as 00 00 80 3F.
        for (int b = 0; b < 4; ++b) out[4 + 4 * i + b] = (uint8_t)(bits >> (8 * b));
      }
      *length = size;
    }
  }
  release_plug(plug);
  return out;
}

void corva_vst2_set_state(CorvaVst2Plug* plug, const uint8_t* bytes, size_t length) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!plug || !plug->effect || !bytes || length == 0) return;
  if (!hold_plug(plug)) return;
  AEffect* e = plug->effect;
  // The tag is tested before the chunk flag, because corva_vst2_get_state may write a dump even
  // for an effect that supports chunks. Bytes without the tag are ignored if the effect takes no
  // chunks.
  if (length >= 4 && memcmp(bytes, kParamDumpTag, 4) == 0) {
    // Takes the smaller of the stored and the present parameter count, so a dump from another
    // build of the plug-in sets what both have. A length of 15 gives (15 - 4) / 4 = 2 whole
    // values.
    size_t n = std::min((length - 4) / 4, (size_t)std::max(e->numParams, 0));
    for (size_t i = 0; i < n && e->setParameter; ++i) {
      uint32_t bits = 0;
      for (int b = 0; b < 4; ++b) bits |= (uint32_t)bytes[4 + 4 * i + b] << (8 * b);
      float v;
      memcpy(&v, &bits, 4);
      // Skips a value that is not finite and leaves that parameter as it is, the same rule as
      // corva_vst2_set_param.
      if (std::isfinite(v)) e->setParameter(e, (int32_t)i, v);
    }
  } else if (e->flags & effFlagsProgramChunks) {
    dispatch(e, effSetChunk, 0, (intptr_t)length, const_cast<uint8_t*>(bytes));
  }
  release_plug(plug);
}

bool corva_vst2_has_editor(CorvaVst2Plug* plug) {
  return plug && plug->effect && (plug->effect->flags & effFlagsHasEditor);
}

bool corva_vst2_editor_rect(CorvaVst2Plug* plug, int* width, int* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!width || !height || !corva_vst2_has_editor(plug)) return false;
  ERect* r = nullptr;
  // The plug-in hands out a pointer to its own rectangle, so it is read at once and not freed.
  dispatch(plug->effect, effEditGetRect, 0, 0, &r);
  if (!r) return false;
  *width = r->right - r->left;
  *height = r->bottom - r->top;
  // The measured size stays in *width and *height even when this returns false; callers must go by
  // the result.
  return *width >= 17 && *height >= 17;
}

bool corva_vst2_editor_open(CorvaVst2Plug* plug, void* parent_view) {
  if (!plug || !parent_view || !corva_vst2_has_editor(plug)) return false;
  // A second open is a success without another effEditOpen, and the editor stays in its first
  // parent view.
  if (plug->editor_open) return true;
  dispatch(plug->effect, effEditOpen, 0, 0, parent_view);
  plug->editor_open = 1;
  return true;
}

void corva_vst2_editor_close(CorvaVst2Plug* plug) {
  if (!plug || !plug->editor_open) return;
  plug->editor_open = 0;
  dispatch(plug->effect, effEditClose);
}

bool corva_vst2_editor_is_open(const CorvaVst2Plug* plug) { return plug && plug->editor_open; }

// The callback runs from inside the plug-in's size request and only while the editor is open.
// `user` must stay valid until it is replaced; a null `fn` turns size requests off.
void corva_vst2_set_size_fn(CorvaVst2Plug* plug, void (*fn)(void* user, int width, int height), void* user) {
  if (!plug) return;
  plug->size_fn = fn;
  plug->size_user = user;
}

void corva_vst2_idle(CorvaVst2Plug* plug) {
  if (plug && plug->editor_open) dispatch(plug->effect, effEditIdle);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] State files
// ---------------------------------------------------------------------------------------------

bool corva_vst2_state_save_file(CorvaVst2Plug* plug, const char* path) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!path || !*path) return false;
  size_t length = 0;
  uint8_t* data = corva_vst2_get_state(plug, &length);
  if (!data || length == 0) {
    free(data);
    return false;
  }
  // Written beside the target and then renamed over it, so a failed save leaves the old file
  // whole. Being in the same folder keeps both names on one file system, which rename needs.
  std::string tmp = std::string(path) + ".tmp";
  // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link, so nothing is written
  // through it.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  bool ok = fd >= 0 && corva_write_all(fd, data, length);
  free(data);
  if (fd >= 0) {
    // The data must reach the disk before the rename; otherwise a power loss could leave the final
    // name on an incomplete file. An error from close also counts as a failed save.
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
  }
  if (ok && rename(tmp.c_str(), path) == 0) return true;
  // Removes the temporary file only if this call opened it.
  if (fd >= 0) unlink(tmp.c_str());
  return false;
}

bool corva_vst2_state_restore_file(CorvaVst2Plug* plug, const char* path) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!path || !*path) return false;
  std::string data;
  // An empty or unreadable file returns false before the plug-in is touched. A true result below
  // means the bytes were handed over, as corva_vst2_set_state reports nothing back.
  if (!corva_read_file(path, kMaxStateBytes, &data) || data.empty()) return false;
  corva_vst2_set_state(plug, (const uint8_t*)data.data(), data.size());
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Table
// ---------------------------------------------------------------------------------------------

namespace {

int vst2_scan(void*, CorvaFxHostEntry* entries, int max) { return corva_vst2_scan(entries, max); }

void* vst2_load(void*, const char* path, int block, char* error, int error_size, double rate) {
  if (error_size < 0) error_size = 0;
  CorvaVst2Plug* plug = corva_vst2_load(path, block, error, error_size, (float)rate);
  // Whether the plug-in is an instrument is known only from its effect record, so it has to be
  // loaded first and is then disposed of in full. The error is set after that, when nothing else
  // can overwrite it.
  if (plug && corva_vst2_is_synth(plug)) {
    corva_vst2_dispose(plug);
    set_error(error, error_size, CORVA_VST2_ERR_INSTRUMENT);
    return nullptr;
  }
  return plug;
}

void vst2_dispose(void*, void* handle) { corva_vst2_dispose(static_cast<CorvaVst2Plug*>(handle)); }
const char* vst2_name(void*, void* handle) { return corva_vst2_name(static_cast<CorvaVst2Plug*>(handle)); }
// Unlike its neighbours this takes the handle first, with no unused pointer before it, to match
// its slot in the table.
void vst2_process(void* handle, float* left, float* right, int frames) {
  corva_vst2_process(static_cast<CorvaVst2Plug*>(handle), left, right, frames);
}
bool vst2_state_save(void*, void* handle, const char* path) {
  return corva_vst2_state_save_file(static_cast<CorvaVst2Plug*>(handle), path);
}
bool vst2_state_restore(void*, void* handle, const char* path) {
  return corva_vst2_state_restore_file(static_cast<CorvaVst2Plug*>(handle), path);
}

// Filled by position, so the order must follow the members of CorvaFxHost. The null entries are
// the ones this host does not fill in.
constexpr CorvaFxHost kVst2Host = {
    "VST",        nullptr, vst2_scan, vst2_load, vst2_dispose,   vst2_name,         vst2_process,
    nullptr,      nullptr, nullptr,   vst2_state_save, vst2_state_restore,
};

}  // namespace

// The table is constant and has static storage, so the pointer stays valid for the whole run and
// is not freed.
const CorvaFxHost* corva_fxhost_vst2() { return &kVst2Host; }
