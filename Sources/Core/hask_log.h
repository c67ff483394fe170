// hask_log: the application's one diagnostic channel. Each line is stamped with the uptime in
// seconds, kept in a ring of the last 256 lines, appended to this run's log file and echoed to
// stderr. Any thread but the audio thread, at any time; it owns the ring, the counter and the file.
#pragma once

#include <cstdint>

constexpr int kLogRingLines = 256;      // lines the ring keeps
constexpr int kLogLineBytes = 120;      // bytes of one ring slot, NUL included
constexpr int kLogMessageBytes = 512;   // a message is cut to 511 bytes

// Logs one line. Messages carry no trailing newline and begin with their area ("microphone: %s").
void hask_logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Number of lines logged so far.
int32_t hask_log_total(void);

// Copies line n (cut to size) when it is still in the ring: 1, else 0.
int hask_log_get(int32_t n, char* out, int32_t size);

// Formats one line as the ring and file hold it: the seconds right-aligned in 8 columns with two
// decimals, two spaces, the message. Returns the full length, as snprintf does.
int hask_log_line(char* out, int32_t size, double seconds, const char* message);
