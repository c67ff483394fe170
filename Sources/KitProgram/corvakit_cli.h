// corvakit_cli: the kit program's subcommands. Each file of the program registers its own commands
// with CORVAKIT_COMMAND at start-up; main looks the first argument up and runs it. Also the small
// argument helpers the commands share. Main thread only.
#pragma once

#include <cstdint>

struct CorvakitCommand {
  const char* name;     // the word after "corvakit", e.g. "gallery"
  const char* usage;    // arguments, e.g. "FILE [--mask N] [--out FILE]"
  const char* summary;  // one line for the list of commands
  // Runs the command: argv[0] is its name, the rest its arguments. Returns the exit status: 0 done,
  // 1 failed (a message was printed), 2 wrong arguments (the usage was printed).
  int (*run)(int argc, char** argv);
};

// Adds a command to the list (at static initialisation; the pointer must stay valid).
void corvakit_command_add(const CorvakitCommand* command);
// The command of that name; null when there is none.
const CorvakitCommand* corvakit_command_find(const char* name);
int corvakit_command_count();
const CorvakitCommand* corvakit_command_at(int index);  // sorted by name; null out of range

// Prints "corvakit NAME: <message>" and the command's usage line to stderr; returns 2.
int corvakit_usage_error(const CorvakitCommand* command, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Prints "corvakit NAME: <message>" to stderr; returns 1.
int corvakit_fail(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The value after an option that takes one ("--mask 3"): argv[*i + 1], advancing *i; null (and no
// advance) when it is the last argument.
const char* corvakit_option_value(int argc, char** argv, int* i);
// A whole decimal number in [lo, hi]; false for anything else (empty, trailing text, out of range).
bool corvakit_parse_int(const char* text, int64_t lo, int64_t hi, int64_t* out);
// A finite decimal number in [lo, hi]; false for anything else.
bool corvakit_parse_double(const char* text, double lo, double hi, double* out);

// Where the program's fonts are (a "fonts" folder with the carried faces): next to the program in
// "Resources/fonts", in "../share/hask/fonts", or the source tree's; empty when none is found.
const char* corvakit_fonts_dir();

#define CORVAKIT_JOIN2(a, b) a##b
#define CORVAKIT_JOIN(a, b) CORVAKIT_JOIN2(a, b)
// Registers a command: CORVAKIT_COMMAND({"tracks", "FILE ...", "mixes tracks", run_tracks});
#define CORVAKIT_COMMAND(...)                                                   \
  static const CorvakitCommand CORVAKIT_JOIN(corvakit_cmd_, __LINE__) = __VA_ARGS__; \
  static const bool CORVAKIT_JOIN(corvakit_cmd_added_, __LINE__) =             \
      (corvakit_command_add(&CORVAKIT_JOIN(corvakit_cmd_, __LINE__)), true)
