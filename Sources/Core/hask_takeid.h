// hask_takeid: take IDs, six base-36 characters counting seconds since 2026-01-01 00:00 UTC, made
// unique within a session folder: new IDs, recognising them, their times, a file's ID, the path of
// its words file, and the whole-file reader the manifest lookups share. Any thread; owns nothing.
#pragma once

#include <cstdint>

constexpr int64_t kTakeIdEpoch = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr int kTakeIdChars = 6;
constexpr long kSlurpMaxBytes = 16L * 1024 * 1024;  // larger files are not read

// Writes a new ID for a take starting at `time` (seconds since 1970), unique in `folder`: no words
// file "<folder>/<ID>.txt", no file "<folder>/*-<ID>.*" and no "<ID>" in the folder's session.json.
void hask_take_id_new(const char* folder, int64_t time, char* out, int capacity);
// 1 when the text is exactly six alphabet characters holding at least one letter, else 0.
int hask_take_is_id(const char* text);
// The epoch plus the ID's value, in seconds since 1970; 0 when the text is not an ID.
int64_t hask_take_id_time(const char* id);
// Index of the ID ending a file name without extension ("<prefix>-<ID>", longer than 7), else -1.
int hask_take_id_in(const char* name);
// The ID of a take file, from its name or else from its folder's session.json: 1, or 0 and "".
int hask_take_id_of(const char* path, char* out, int capacity);
// Path of the take's words file: "<folder>/<ID>.txt", or the path with ".txt" for its extension.
void hask_take_transcript(const char* take_path, char* out, int capacity);
// The lettered ID of the time's value (out holds at least 7 bytes).
void hask_take_id_at(int64_t time, char* out);

// The whole file with a terminating zero (release with free), or null when it can't be opened or
// read, is not a regular file, or is larger than 16 MiB.
char* slurp(const char* path);
