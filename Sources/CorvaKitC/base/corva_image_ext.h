// corva_image_ext: tells from a file name alone whether the kit's image viewer can show the file.
// Any thread; no state.
#pragma once

// True when the text after the name's last "." (which must stand after its last "/") is one of
// the readable picture extensions, ignoring case. False for null or an empty text.
bool corva_image_can_read(const char* name_or_path);
