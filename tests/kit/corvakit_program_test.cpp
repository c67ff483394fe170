// The kit program's command line: the list of commands, unknown commands and options, and each
// command's own usage.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using namespace hask_test;

namespace {

// Runs the program once per row and checks its exit status and one stream, so text that lands on
// the wrong stream fails the row. Usage that was asked for exits 0 on standard output; a missing
// command or a refused argument exits 2 with its reason on standard error.
TEST(CorvakitProgram, ListsItsCommandsAndRefusesWhatItDoesNotKnow) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* stream;  // "out" or "err"
    const char* says;
  };
  const Case cases[] = {
      {{}, 2, "err", "usage: corvakit COMMAND"},
      {{"--help"}, 0, "out", "gallery"},
      {{"no-such-command"}, 2, "err", "no command \"no-such-command\""},
      {{"gallery", "--help"}, 0, "out", "usage: corvakit gallery"},
      {{"gallery", "--frames", "0", "--snapshot", "x.png"}, 2, "err", "--frames needs a whole number"},
      {{"gallery", "--size", "10x10"}, 2, "err", "--size needs WIDTHxHEIGHT"},
      {{"gallery", "--show"}, 2, "err", "--show needs a name"},
      {{"gallery", "--what"}, 2, "err", "unknown option --what"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {CORVAKIT_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv);
    const std::string& text = std::string(c.stream) == "out" ? r.out : r.err;
    EXPECT_EQ(r.exit_code, c.status) << testing::PrintToString(c.args) << "\n" << r.out << r.err;
    // Looks for a substring, so the wording around it may change. Both streams are printed on
    // failure, since the text may have gone to the other one.
    EXPECT_NE(text.find(c.says), std::string::npos) << testing::PrintToString(c.args) << "\n" << r.out << r.err;
  }
}

}  // namespace
