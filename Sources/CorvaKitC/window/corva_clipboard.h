// corva_clipboard: plain UTF-8 text on the system clipboard (the X CLIPBOARD selection, through
// the window's GLFW connection), or on a private board a test switches to so that the user's
// clipboard stays untouched. Main thread only. Owns the private board's text.
#pragma once

#include <cstddef>

// Puts the text on the board in use; null or text that is not valid UTF-8 puts an empty text.
void corva_clipboard_set(const char* text);
// A copy of the board's text (the caller frees it with free()); null when there is none or it is
// empty.
char* corva_clipboard_dup();
// Copies the board's text into `out` (made empty first), cut before size bytes at a character
// boundary and terminated. False for a null buffer, a size below 1, or no text.
bool corva_clipboard_get(char* out, int size);
// On: a board of this process's own from then on; off: back to the system clipboard.
void corva_clipboard_private_test(bool on);
