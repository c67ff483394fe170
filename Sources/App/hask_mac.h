// hask_mac: the few desktop services the recorder core asks for directly — folder and audio-file
// pickers, whether the window is really visible, the reduce-motion preference, another
// application's program, the microphone question and the screen's y flip. On this platform the
// pickers run the desktop's chooser (hask_picker), reduce-motion reads the desktop's animation
// setting and programs are found on PATH. Main thread only; owns the first screen's height as the
// window layer reports it.
#pragma once

#include <cstdint>

// The blocking pickers, on the desktop's chooser (hask_picker; hask_picker_available tells a
// refusal from a cancel). True when a folder was chosen and its path fits `size` (NUL included);
// otherwise the buffer is left as it was. `message` and `start` may be null.
bool hask_mac_pick_folder(const char* message, const char* start, char* out, int32_t size);
// True when an audio file (wav, mp3, m4a, aac, flac, aif, aiff, caf, ogg) was chosen and fits.
bool hask_mac_pick_audio(const char* message, char* out, int32_t size);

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
