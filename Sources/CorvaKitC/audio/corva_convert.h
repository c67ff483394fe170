// corva_convert: the kit's side of the external ffmpeg program: finding it, reading its progress
// and log lines, and a small MP3 export job advanced step by step without blocking. The finder and
// readers are for any thread; the job is one static record driven by one caller thread.
#pragma once

#include <cstdint>

constexpr int kConvertPathBytes = 1024;   // a candidate path of 1,024 bytes or more is skipped
constexpr int kConvertLineBytes = 256;    // progress lines are cut after 255 bytes
constexpr int kConvertMaxFiles = 512;

// ---------------------------------------------------------------------------------------------
// Finding ffmpeg and reading what it prints
// ---------------------------------------------------------------------------------------------

// The absolute path of ffmpeg: /opt/homebrew/bin and /usr/local/bin first, then every absolute
// folder of PATH, then /opt/local/bin; the first regular file the user may run. 1 with the path,
// 0 with "" when there is none.
int corva_convert_ffmpeg_path(char* out, int capacity);
// Whether ffmpeg can be found.
bool corva_convert_can(void);

// A progress line "out_time_us=N" or "out_time_ms=N" (both carry microseconds) with N starting with
// a digit or "-": 1 with N / 1,000,000 seconds, else 0.
int corva_convert_time_of(const char* line, double* out_seconds);
// The length in a log's "Duration: HH:MM:SS.ss" line: 1 with the seconds, else 0.
int corva_convert_duration_of(const char* text, double* out_seconds);
// The path with its last extension replaced by ".mp3" (appended when it has none).
void corva_convert_out_name(const char* path, char* out, int capacity);

// ---------------------------------------------------------------------------------------------
// The MP3 export job (one at a time)
// ---------------------------------------------------------------------------------------------

// Starts converting every path not already named "*.mp3" to an MP3 beside it; with replace 0 a
// source whose MP3 exists already is left out. Returns the number of files taken; 0 when none,
// when ffmpeg can't be found or a job still exists (end it first).
int corva_convert_begin(const char* const* paths, int count, int replace);
// Advances the job without blocking: starts the next ffmpeg, reads its progress, collects its end.
// 1 while the job runs, 0 once it has finished (or without a job).
int corva_convert_step(void);
// "TO MP3 %d%%", "TO MP3", "TO MP3 %d / %d  %d%%" or "TO MP3 %d / %d" while running; "MP3 SAVED"
// or "MP3 FAILED" when finished; "" without a job.
void corva_convert_what(char* out, int capacity);
// Index of the file being converted (from 0), -1 without a job.
int corva_convert_current(void);
// Files converted so far.
int corva_convert_done(void);
// The last error text ("FFMPEG DIDN'T FINISH" or "FFMPEG: <its last log line>"), "" when none.
void corva_convert_last(char* out, int capacity);
// Frees the job; a running ffmpeg gets SIGTERM, then SIGKILL when it has not ended after 2 s.
void corva_convert_end(void);
