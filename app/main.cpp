// orderbridge and orderbridge-nox: the one-shot commands, and without a command the service.
// orderbridge opens the tray window when a display exists; orderbridge-nox (built without
// widgets, for servers) always runs the headless service. OB_HAVE_GUI tells them apart.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"

#ifndef OB_PROGRAM_NAME
#define OB_PROGRAM_NAME "orderbridge"
#endif

namespace {

constexpr const char* kProgram = OB_PROGRAM_NAME;
#ifdef OB_HAVE_GUI
constexpr const char* kWithoutCommand =
    "the tray window when a display exists, else (and with --headless) the headless service";
#else
constexpr const char* kWithoutCommand = "the headless service (this program has no tray window)";
#endif

void PrintUsage() {
  std::fprintf(stderr,
               "usage: %s [--headless] [--config DIR] [--db CONNSTR]\n"
               "         %s\n"
               "       %s COMMAND ...\n\ncommands:\n",
               kProgram, kWithoutCommand, kProgram);
  for (const auto& [name, info] : ob::app::Commands()) {
    std::fprintf(stderr, "  %-10s %s\n", name.c_str(), info.summary.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  const auto& commands = ob::app::Commands();
  if (!words.empty() && (words[0] == "--help" || words[0] == "-h" || words[0] == "help")) {
    PrintUsage();
    return 0;
  }
  // The first word names a command; without one the program starts the service ("run").
  if (!words.empty() && commands.count(words[0])) {
    const auto& info = commands.at(words[0]);
    return info.run(std::vector<std::string>(words.begin() + 1, words.end()));
  }
  if (!words.empty() && words[0].rfind("--", 0) != 0) {
    std::fprintf(stderr, "%s: unknown command '%s'\n", kProgram, words[0].c_str());
    PrintUsage();
    return 2;
  }
  auto it = commands.find("run");
  if (it == commands.end()) {
    std::fprintf(stderr, "%s: the service is not available in this build\n", kProgram);
    return 2;
  }
  return it->second.run(words);
}
