// hask_picker: the desktop's file and folder chooser, zenity found by its absolute path with its
// answer on a pipe — run to its end for a blocking pick, or beside the frame and read once a
// frame without waiting. Main thread only; each HaskPicker record is its owner's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True when a chooser can be shown (zenity is installed and a display is named). A caller that
// gets false from a pick uses this to tell a refusal from a cancel.
bool hask_picker_available(void);

// Starts the chooser (zenity, found by its absolute path) with `args` (null-terminated, the
// program's name not included) and its standard output on a pipe; false when nothing started.
// The caller reads *out_pipe and waits for and closes both handles.
bool hask_picker_spawn(const char* const* args, void** out_process, void** out_pipe);
// Runs the chooser with `args` to its end: true with its first output line in *chosen when the
// user chose. No chooser (no zenity, no display, no start) is logged and gives false.
bool hask_picker_run(const std::vector<std::string>& args, std::string* chosen);
// The audio-file chooser's arguments: "--file-selection", the title and the audio filter (wav,
// mp3, m4a, aac, flac, aif, aiff, caf, ogg in either case).
std::vector<std::string> hask_picker_audio_args(const char* message);

// A chooser that runs beside the frame: started once, then read once a frame without waiting, so
// the window and the remote port go on while the user picks. One record per owner (the OPTIONS
// page's folder rows, the chop import); `tag` is the owner's note of what the answer is for.
struct HaskPicker {
  void* process = nullptr;
  void* pipe = nullptr;
  std::string answer;  // what it wrote so far
  int32_t tag = -1;
};
// Starts zenity with `args` (as for hask_picker_spawn); false when this record's chooser is
// still open or nothing started.
bool hask_picker_start(HaskPicker* p, const char* const* args, int32_t tag);
// The audio-file chooser (hask_picker_audio_args) on `p`.
bool hask_picker_start_audio(HaskPicker* p, const char* message, int32_t tag);
// Reads what the chooser has written, without waiting. 0 while it runs (or none was started); once
// it has ended: 1 with its first line in *chosen, -1 for a cancel or an answer that names no path
// (empty, or longer than any path). The record is free for the next chooser after a non-zero.
int hask_picker_poll(HaskPicker* p, std::string* chosen);
bool hask_picker_open(const HaskPicker* p);
// Ends a chooser still open (it is waited for) and frees the record.
void hask_picker_stop(HaskPicker* p);
