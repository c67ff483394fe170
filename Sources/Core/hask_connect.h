// hask_connect: the outbox the family's ingest tool reads. While the tool's "connect" folder exists,
// each take gets one JSON-lines record file in connect/outbox (a session line and a take line with
// its words once they exist), replaced whole through a temporary name. Main thread and the words
// worker; the only state is the lock that keeps two threads from writing one record at once.
#pragma once

#include <cstddef>

constexpr int kConnectFolderBytes = 1024;  // the ingest tool's folder, NUL included
constexpr size_t kConnectWordsMaxBytes = 1024 * 1024;  // words read from a sidecar for a record

// The ingest tool's folder: PENNFOLD_HARROW_DIR when it holds 1 to 1,023 characters, else
// LOCALAPPDATA + "/PennFold/harrow" when LOCALAPPDATA holds 1 to 1,023 characters. 1 with the
// folder, 0 with "" when neither is set or the result does not fit.
int hask_connect_harrow_dir(char* out, int capacity);

// 1 when "<ingest folder>/connect" exists as a folder, else 0. Looked at on every call, so
// creating the folder turns the outbox on without a restart.
int hask_connect_on(void);

// Writes the take's record file "connect/outbox/hask-<ID>.jsonl": 1 when written, else 0 (no
// connect folder, no valid take ID, a file that can't be written).
int hask_connect_take(const char* take_path);

// Writes the record of every take listed in the folder's session.json whose file exists; returns
// how many were written and logs the count when at least one was.
int hask_connect_session(const char* session_folder);

