// corva_report: the kit's one way to say that a host handed a widget more than its fixed capacity
// holds (menu rows, key sheet wells and rows): the message goes to the standard error stream and,
// when the system log takes error messages, to the log at error level. Any thread but an audio
// callback; owns nothing.
#pragma once

// Writes the whole message (already formatted, ending in a line feed) to stderr, and logs it at
// LOG_ERR as a plain string (never as a format) when the process's log mask lets errors through.
// A null message is ignored.
void corva_report_capacity(const char* msg);
