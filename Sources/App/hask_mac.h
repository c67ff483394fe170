// hask_mac: the few desktop services the recorder core asks for directly — folder and audio-file
// pickers, whether the window is really visible, the reduce-motion preference, another
// application's program, the microphone question and the screen's y flip. On this platform the
// pickers run zenity, reduce-motion reads the desktop's animation setting and programs are found
// on PATH. Main thread only; owns the first screen's height as the window layer reports it.
#pragma once

#include <cstdint>
#include <string>

// True when a file chooser can be shown (zenity is installed and a display is named). A caller
// that gets false from a picker uses this to tell a refusal from a cancel.
bool hask_mac_can_pick(void);
// True when a folder was chosen and its path fits `size` (NUL included); otherwise the buffer is
// left as it was. `message` and `start` may be null.
bool hask_mac_pick_folder(const char* message, const char* start, char* out, int32_t size);
// True when an audio file (wav, mp3, m4a, aac, flac, aif, aiff, caf, ogg) was chosen and fits.
bool hask_mac_pick_audio(const char* message, char* out, int32_t size);

// Starts the file chooser (zenity, found by its absolute path) with `args` (null-terminated, the
// program's name not included) and its standard output on a pipe; false when nothing started.
// The caller reads *out_pipe and waits for and closes both handles.
bool hask_mac_picker_spawn(const char* const* args, void** out_process, void** out_pipe);

// A chooser that runs beside the frame: started once, then read once a frame without waiting, so
// the window and the remote port go on while the user picks. One record per owner (the OPTIONS
// page's folder rows, the chop import); `tag` is the owner's note of what the answer is for.
struct HaskPicker {
  void* process = nullptr;
  void* pipe = nullptr;
  std::string answer;  // what it wrote so far
  int32_t tag = -1;
};
// Starts zenity with `args` (as for hask_mac_picker_spawn); false when this record's chooser is
// still open or nothing started.
bool hask_mac_picker_start(HaskPicker* p, const char* const* args, int32_t tag);
// The audio-file chooser ("--file-selection" with the audio filter) on `p`.
bool hask_mac_picker_start_audio(HaskPicker* p, const char* message, int32_t tag);
// Reads what the chooser has written, without waiting. 0 while it runs (or none was started); once
// it has ended: 1 with its first line in *chosen, -1 for a cancel or an answer that names no path
// (empty, or longer than any path). The record is free for the next chooser after a non-zero.
int hask_mac_picker_poll(HaskPicker* p, std::string* chosen);
bool hask_mac_picker_open(const HaskPicker* p);
// Ends a chooser still open (it is waited for) and frees the record.
void hask_mac_picker_stop(HaskPicker* p);

// True when the window is shown and not minimised; false without one.
bool hask_mac_window_visible(const void* native_window);
// The desktop's wish for less motion: GNOME's interface animations switched off.
bool hask_mac_reduce_motion(void);
// True when the application's lower-case program name is an executable on PATH; its path is
// copied when it fits `size` (a path that does not fit gives false rather than a cut path).
bool hask_mac_app_exe(const char* name, char* out, int32_t size);
// Sound devices need no permission prompt here; logs once when the sound devices exist but this
// user may not open any of them.
void hask_mac_mic_ask(void);

// Turns a window's top-left y into the bottom-left origin of the first screen and back:
// screen height - y - h, or -y - h when no screen is known.
int32_t hask_mac_flip_y(int32_t y, int32_t h);
// Set by the window layer once it knows the first screen; 0 means no screen.
void hask_mac_set_screen_height(int32_t height);
