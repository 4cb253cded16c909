// --help answers alike for every command: its usage with its options on standard output,
// exit 0, whatever else is on the line and wherever the --help stands.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_process.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kNox = OB_BINARY_DIR "/app/orderbridge-nox";

ob::test::ProgramOutcome RunNox(const std::vector<std::string>& words) {
  ob::test::TempDir dir("ob_help");
  return ob::test::RunProgram(kNox, words, dir.path(), {"DISPLAY=", "WAYLAND_DISPLAY="}, {},
                              "/dev/null");
}

// The command names the program's own usage lists ("  NAME  summary" lines).
std::vector<std::string> Commands() {
  std::vector<std::string> names;
  std::istringstream lines(RunNox({"--help"}).out);
  bool in_list = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "commands:") {
      in_list = true;
    } else if (in_list && line.rfind("  ", 0) == 0) {
      std::istringstream words(line);
      std::string name;
      if (words >> name) names.push_back(name);
    } else if (in_list) {
      break;
    }
  }
  return names;
}

TEST(HelpTest, EveryCommandPrintsItsUsageOnStandardOutputAndSucceeds) {
  const std::vector<std::string> commands = Commands();
  ASSERT_GE(commands.size(), 5u);
  for (const std::string& command : commands) {
    // Alone, after a subcommand, among other options, and as "help CMD".
    const std::vector<std::vector<std::string>> forms = {
        {command, "--help"},
        {command, "init", "--shop", "1", "--help"},
        {command, "-h", "--no-such-option"},
        {"help", command},
    };
    for (const auto& words : forms) {
      std::string shown;
      for (const auto& w : words) shown += w + " ";
      SCOPED_TRACE(shown);
      ob::test::ProgramOutcome o = RunNox(words);
      EXPECT_EQ(o.rc, 0) << o.err;
      EXPECT_EQ(o.out.rfind("usage: ", 0), 0u) << o.out;
      // The usage lists the command's options.
      EXPECT_NE(o.out.find("--"), std::string::npos) << o.out;
      EXPECT_EQ(o.err, "");
    }
  }
}

}  // namespace
