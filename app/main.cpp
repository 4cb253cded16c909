// orderbridge and orderbridge-nox: the one-shot commands, and without a command the service.
// orderbridge opens the tray window when a display exists; orderbridge-nox (built without
// widgets, for servers) always runs the headless service. OB_HAVE_GUI tells them apart.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "transport/qt_http_client.h"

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

void PrintUsage(FILE* to) {
  std::fprintf(to,
               "usage: %s [--headless] [--config DIR] [--db CONNSTR]\n"
               "         %s\n"
               "       %s COMMAND ...\n"
               "       %s COMMAND --help   (the options of a command)\n\ncommands:\n",
               kProgram, kWithoutCommand, kProgram, kProgram);
  for (const auto& [name, info] : ob::app::Commands()) {
    std::fprintf(to, "  %-10s %s\n", name.c_str(), info.summary.c_str());
  }
}

bool IsHelpWord(const std::string& word) { return word == "--help" || word == "-h"; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  const auto& commands = ob::app::Commands();
  // "help CMD" is "CMD --help".
  if (words.size() >= 2 && words[0] == "help" && commands.count(words[1])) {
    words = {words[1], "--help"};
  }
  if (!words.empty() && (IsHelpWord(words[0]) || words[0] == "help")) {
    PrintUsage(stdout);
    return 0;
  }
  // The first word names a command; without one the program starts the service ("run").
  if (!words.empty() && commands.count(words[0])) {
    const auto& info = commands.at(words[0]);
    std::vector<std::string> rest(words.begin() + 1, words.end());
    // --help anywhere after the command asks for its usage, whatever else is given, and
    // every command answers it alike: its usage on standard output, exit 0.
    if (std::any_of(rest.begin(), rest.end(), IsHelpWord)) rest = {"--help"};
    // No command has a window; the service decides for itself (the tray keeps Qt's default).
    if (words[0] != "run") ob::transport::PreferPlainEventLoop();
    return info.run(rest);
  }
  if (!words.empty() && words[0].rfind("--", 0) != 0) {
    std::fprintf(stderr, "%s: unknown command '%s'\n", kProgram, words[0].c_str());
    PrintUsage(stderr);
    return 2;
  }
  auto it = commands.find("run");
  if (it == commands.end()) {
    std::fprintf(stderr, "%s: the service is not available in this build\n", kProgram);
    return 2;
  }
  return it->second.run(words);
}
