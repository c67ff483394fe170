// corvakit_main: the kit's own program. `corvakit COMMAND ARGS...` runs one of the commands the
// program's files register (the gallery window, and commands that drive the kit's modules from a
// shell and print what they report); without a command, or with --help, it lists them.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "corva_file_io.h"
#include "corvakit_cli.h"

namespace {

// The list is built on the first call, so a command registered before main starts finds it ready,
// whatever order the files are initialised in.
std::vector<const CorvakitCommand*>& commands() {
  static std::vector<const CorvakitCommand*> list;
  return list;
}

void print_list(FILE* out) {
  fputs("usage: corvakit COMMAND [ARGUMENTS]\n\ncommands:\n", out);
  for (int i = 0; i < corvakit_command_count(); ++i) {
    const CorvakitCommand* c = corvakit_command_at(i);
    fprintf(out, "  %-14s %s\n", c->name, c->summary);
  }
  fputs("\n`corvakit COMMAND --help` shows a command's arguments.\n", out);
}

}  // namespace

// Keeps the list sorted by name, which is the order print_list shows. The pointer is stored, not a
// copy, so the command must outlive the program's use of it. Of two equal names the later one goes
// in front, and corvakit_command_find then returns that one.
void corvakit_command_add(const CorvakitCommand* command) {
  auto& list = commands();
  auto at = list.begin();
  while (at != list.end() && strcmp((*at)->name, command->name) < 0) ++at;
  list.insert(at, command);
}

const CorvakitCommand* corvakit_command_find(const char* name) {
  if (!name) return nullptr;
  for (const CorvakitCommand* c : commands())
    if (strcmp(c->name, name) == 0) return c;
  return nullptr;
}

int corvakit_command_count() { return (int)commands().size(); }

const CorvakitCommand* corvakit_command_at(int index) {
  if (index < 0 || index >= corvakit_command_count()) return nullptr;
  return commands()[(size_t)index];
}

// The 2 returned here means a wrong command line, where corvakit_fail returns 1 for work that
// failed. Commands return these values as their own exit status.
int corvakit_usage_error(const CorvakitCommand* command, const char* format, ...) {
  fprintf(stderr, "corvakit %s: ", command->name);
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  fprintf(stderr, "\nusage: corvakit %s %s\n", command->name, command->usage);
  return 2;
}

int corvakit_fail(const char* name, const char* format, ...) {
  fprintf(stderr, "corvakit %s: ", name);
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  fputc('\n', stderr);
  return 1;
}

// Moves the caller's index onto the value, so the caller's loop steps past it. At the end of the
// arguments it returns null and leaves the index alone.
const char* corvakit_option_value(int argc, char** argv, int* i) {
  if (*i + 1 >= argc) return nullptr;
  ++*i;
  return argv[*i];
}

bool corvakit_parse_int(const char* text, int64_t lo, int64_t hi, int64_t* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(text, &end, 10);
  // The whole text must be a number: "12x" stops at x and is refused. errno catches values too big
  // for a long long, and *out stays untouched on failure.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool corvakit_parse_double(const char* text, double lo, double hi, double* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const double v = strtod(text, &end);
  // NaN would pass both range comparisons, since each is false for it, so isfinite has to refuse
  // it.
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The search runs once and its result is kept, even when nothing was found; the caller then gets
// an empty string, not null.
const char* corvakit_fonts_dir() {
  static std::string found;
  static bool looked = false;
  if (looked) return found.c_str();
  looked = true;
  char exe[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for it.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::vector<std::string> places;
  if (n > 0) {
    exe[n] = '\0';
    std::string dir(exe);
    // "/opt/app/bin/corvakit" becomes "/opt/app/bin", giving "/opt/app/bin/Resources/fonts" and
    // "/opt/app/bin/../share/hask/fonts". The first folder that exists wins.
    dir.erase(dir.rfind('/'));
    places.push_back(dir + "/Resources/fonts");
    places.push_back(dir + "/../share/hask/fonts");
  }
#ifdef HASK_SOURCE_RESOURCES
  places.push_back(std::string(HASK_SOURCE_RESOURCES) + "/fonts");
#endif
  for (const std::string& p : places) {
    if (corva_is_folder(p.c_str())) {
      found = p;
      break;
    }
  }
  return found.c_str();
}

int main(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "help") == 0) {
    print_list(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const CorvakitCommand* command = corvakit_command_find(argv[1]);
  if (!command) {
    fprintf(stderr, "corvakit: no command \"%s\"\n\n", argv[1]);
    print_list(stderr);
    return 2;
  }
  // Looked for before the command runs, so --help wins wherever it stands among the arguments.
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0) {
      printf("usage: corvakit %s %s\n%s\n", command->name, command->usage, command->summary);
      return 0;
    }
  }
  // The command sees its own name as argv[0], so its arguments start at 1.
  return command->run(argc - 1, argv + 1);
}
