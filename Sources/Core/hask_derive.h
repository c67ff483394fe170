// hask_derive: cuts, copies of takes in another format (MP3, OGG, M4A or WAV) made by ffmpeg into a
// folder named after the format inside the take's session folder. One job at a time on a worker
// thread; the main thread starts, polls, collects and cancels it, and moves or deletes a take's cut
// copies along with the take. Owns the job record, its worker and the running ffmpeg's handle.
#pragma once

constexpr int kDeriveFormats = 4;       // mp3, ogg, m4a, wav
constexpr int kDeriveMaxTakes = 512;    // takes one job takes
constexpr int kDeriveCommandMaxChars = 2399;
constexpr int kDeriveOggExitNoEncoder = 8;  // ffmpeg's exit code when libvorbis is missing

// The extension ("mp3", "ogg", "m4a", "wav") and word ("MP3", ...) of a format; "" out of range.
const char* hask_derive_ext(int index);
const char* hask_derive_word(int index);
// The format of an extension (any letter case), -1 for none.
int hask_derive_fmt_of(const char* ext);
// 1 when ffmpeg can be found.
int hask_derive_can(void);

// "<session>/<ext>": the format folder of a session.
void hask_derive_dir(const char* session_folder, int index, char* out, int size);
// "<take folder>/<ext>/<take name without extension>.<ext>": a take's cut copy; "" when the path
// has no folder or the result does not fit.
void hask_derive_path(const char* take_path, int index, char* out, int size);

// Starts a job over the takes (seconds: each take's length as the caller knows it, or null).
// 0, or -1 when the count is not positive, the format is out of range, a job runs, ffmpeg can't
// be found, none of the paths exists or the worker can't start.
int hask_derive_begin(const char* const* take_paths, const double* seconds, int count, int index);
// 1 while a job runs.
int hask_derive_busy(void);
// The running job's text ("CUTTING MP3", "CUTTING MP3 2 / 3") and its progress 0..1 (-1 when it
// gives none); "" and -1 with no job running.
void hask_derive_what(char* out, int size, double* out_fraction);
// 1 once after a job ended (clearing that), with the takes cut, the error text ("" after a cancel
// or when all went well) and the job folder; else 0.
int hask_derive_finished(int* out_count, char* error, int error_size, char* folder, int folder_size);
// Cancels the running job: the flag is set and the running ffmpeg ended; later takes are skipped.
void hask_derive_cancel(void);

// Cut copies are deleted, moved and written only inside the session's own format folders: a
// session or format folder that is a symbolic link is never followed.
//
// Deletes the take's cut copy of one format, and the format folder when that left it empty. 0, or
// -1 when there was no such copy to delete.
int hask_derive_delete(const char* take_path, int index);
// Deletes the take's cut copy in every format, and each format folder that this left empty.
void hask_derive_remove(const char* take_path);
// Moves every cut copy of the old take to the new take's cut path, replacing what is there.
void hask_derive_moved(const char* old_take_path, const char* new_take_path);
// Deletes every file of the session's format folder and the folder itself; a format folder that is
// a link is removed as a link.
void hask_derive_clear(const char* session_folder, int index);
// The same for all four formats.
void hask_derive_clear_session(const char* session_folder);
// Removes the ".part" files of the session's format folders that no running cut writes: the
// leftovers of a cut whose program was killed. A cut holds a lock on its ".part" while ffmpeg
// writes it, so one running in another process is left alone. The count removed.
int hask_derive_sweep(const char* session_folder);
