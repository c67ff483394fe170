// corva_user_dirs: where the desktop keeps the user's own folders (music, documents), read from
// $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs) the way a shell that sources it
// would see them. The one reader of that file: the compat layer's folder lookups call it too. Any
// thread; reads the environment and one small file, keeps nothing.
#pragma once

#include <string>

// The home folder: $HOME when set and non-empty, else the password entry's, else "/".
std::string corva_home_dir();
// $XDG_CONFIG_HOME when it is absolute (relative values are ignored, as the XDG rules say), else
// ~/.config.
std::string corva_config_dir();
// The value of one key of user-dirs.dirs ("XDG_MUSIC_DIR") as an absolute path without a trailing
// slash; "$HOME" is expanded, the last assignment wins, relative or empty values and values holding
// a NUL byte do not count.
// False when the file or a usable value is missing.
bool corva_user_dir(const char* key, std::string* out);
// The user's music folder: XDG_MUSIC_DIR, else ~/Music. Not made here.
std::string corva_music_dir();
