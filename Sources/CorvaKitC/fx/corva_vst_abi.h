// corva_vst_abi: our own declarations of the published VST 2.4 plug-in ABI (records, opcodes,
// flags) as a plug-in and its host exchange them across the C boundary. Private to the VST2 host
// and its tests; any thread (it holds only types and constants). Layouts are the x86-64 ones:
// pointer-sized members are 8 bytes, 32-bit members 4, C alignment rules.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vst_abi {

struct AEffect;

// Host callback and plug-in dispatcher share one shape:
// (effect, opcode, index, value, pointer, opt) -> pointer-sized answer.
using HostCallback = intptr_t (*)(AEffect*, int32_t, int32_t, intptr_t, void*, float);
using Dispatcher = intptr_t (*)(AEffect*, int32_t, int32_t, intptr_t, void*, float);
using ProcessFn = void (*)(AEffect*, float**, float**, int32_t);
using ProcessDoubleFn = void (*)(AEffect*, double**, double**, int32_t);
using SetParameterFn = void (*)(AEffect*, int32_t, float);
using GetParameterFn = float (*)(AEffect*, int32_t);
// The exported entry point ("VSTPluginMain", or the older "main").
using EntryFn = AEffect* (*)(HostCallback);

// 'VstP' as a big-endian four-character code.
constexpr int32_t kEffectMagic = 0x56737450;

struct AEffect {
  int32_t magic;
  Dispatcher dispatcher;
  ProcessFn process;  // the old accumulating process call; hosts use processReplacing
  SetParameterFn setParameter;
  GetParameterFn getParameter;
  int32_t numPrograms;
  int32_t numParams;
  int32_t numInputs;
  int32_t numOutputs;
  int32_t flags;
  intptr_t resvd1;  // the host's word
  intptr_t resvd2;
  int32_t initialDelay;
  int32_t realQualities;
  int32_t offQualities;
  float ioRatio;
  void* object;  // the plug-in's own object
  void* user;
  int32_t uniqueID;
  int32_t version;
  ProcessFn processReplacing;
  ProcessDoubleFn processDoubleReplacing;
  char future[56];
};
static_assert(sizeof(AEffect) == 192, "AEffect layout");
static_assert(offsetof(AEffect, resvd1) == 64, "AEffect layout");
static_assert(offsetof(AEffect, processReplacing) == 120, "AEffect layout");

// AEffect::flags
constexpr int32_t effFlagsHasEditor = 1 << 0;
constexpr int32_t effFlagsCanReplacing = 1 << 4;
constexpr int32_t effFlagsProgramChunks = 1 << 5;
constexpr int32_t effFlagsIsSynth = 1 << 8;
constexpr int32_t effFlagsNoSoundInStop = 1 << 9;
constexpr int32_t effFlagsCanDoubleReplacing = 1 << 12;

// Host -> plug-in (dispatcher opcodes)
enum : int32_t {
  effOpen = 0,
  effClose = 1,
  effSetProgram = 2,
  effGetProgram = 3,
  effGetParamLabel = 6,
  effGetParamDisplay = 7,
  effGetParamName = 8,
  effSetSampleRate = 10,
  effSetBlockSize = 11,
  effMainsChanged = 12,
  effEditGetRect = 13,
  effEditOpen = 14,
  effEditClose = 15,
  effEditIdle = 19,
  effGetChunk = 23,
  effSetChunk = 24,
  effProcessEvents = 25,
  effGetEffectName = 45,
  effGetVendorString = 47,
  effGetProductString = 48,
  effCanDo = 51,
  effStartProcess = 71,
  effStopProcess = 72,
};

// Plug-in -> host (host callback opcodes)
enum : int32_t {
  audioMasterAutomate = 0,
  audioMasterVersion = 1,
  audioMasterCurrentId = 2,
  audioMasterIdle = 3,
  audioMasterWantMidi = 6,
  audioMasterGetTime = 7,
  audioMasterProcessEvents = 8,
  audioMasterSizeWindow = 15,
  audioMasterGetSampleRate = 16,
  audioMasterGetBlockSize = 17,
  audioMasterGetVendorString = 32,
  audioMasterGetProductString = 33,
  audioMasterGetVendorVersion = 34,
  audioMasterCanDo = 37,
  audioMasterGetLanguage = 38,
  audioMasterUpdateDisplay = 42,
  audioMasterBeginEdit = 43,
  audioMasterEndEdit = 44,
};

constexpr int32_t kVstLangEnglish = 1;
constexpr int32_t kVstMidiType = 1;

// VstTimeInfo::flags
constexpr int32_t kVstTransportPlaying = 1 << 1;
constexpr int32_t kVstPpqPosValid = 1 << 9;
constexpr int32_t kVstTempoValid = 1 << 10;
constexpr int32_t kVstTimeSigValid = 1 << 13;

struct VstTimeInfo {
  double samplePos;
  double sampleRate;
  double nanoSeconds;
  double ppqPos;
  double tempo;
  double barStartPos;
  double cycleStartPos;
  double cycleEndPos;
  int32_t timeSigNumerator;
  int32_t timeSigDenominator;
  int32_t smpteOffset;
  int32_t smpteFrameRate;
  int32_t samplesToNextClock;
  int32_t flags;
};
static_assert(sizeof(VstTimeInfo) == 88, "VstTimeInfo layout");

struct VstMidiEvent {
  int32_t type;
  int32_t byteSize;
  int32_t deltaFrames;
  int32_t flags;
  int32_t noteLength;
  int32_t noteOffset;
  char midiData[4];
  char detune;
  char noteOffVelocity;
  char reserved1;
  char reserved2;
};
static_assert(sizeof(VstMidiEvent) == 32, "VstMidiEvent layout");

// The published record ends in a two-pointer array that hosts over-allocate; ours holds the
// host's whole queue.
struct VstEvents {
  int32_t numEvents;
  intptr_t reserved;
  VstMidiEvent* events[64];
};

struct ERect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

}  // namespace vst_abi
