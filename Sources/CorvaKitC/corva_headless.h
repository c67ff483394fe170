// corva_headless: the kit's headless services — the process-wide headless flag and the quit flag
// that console signals and the remote `app.quit` feed. Main thread, plus signal handlers that only
// exchange the quit flag. Owns the two flags.
#pragma once

// Sets the headless flag when an argument is "--headless" or PENNFOLD_HEADLESS holds 1, true, on
// or yes (any letter case); returns whether the flag is set. Never clears it.
bool corva_headless_args(int argc, char** argv);
bool corva_headless(void);
void corva_headless_set(bool on);

// The quit flag: set by a console signal or corva_headless_quit, cleared by corva_headless_rearm.
bool corva_headless_quit(void);  // returns the previous value
bool corva_headless_quitting(void);
bool corva_headless_rearm(void);  // returns the previous value

// True when `value` is one of the accepted spellings of PENNFOLD_HEADLESS.
bool corva_headless_word(const char* value);
