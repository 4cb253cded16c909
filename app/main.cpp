// orderbridge: the tray window, the headless service (--headless) and the one-shot commands.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"

namespace {

void PrintUsage() {
  std::fprintf(stderr,
               "usage: orderbridge [--headless] [--config DIR] [--db CONNSTR]\n"
               "       orderbridge COMMAND ...\n\ncommands:\n");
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
    std::fprintf(stderr, "orderbridge: unknown command '%s'\n", words[0].c_str());
    PrintUsage();
    return 2;
  }
  auto it = commands.find("run");
  if (it == commands.end()) {
    std::fprintf(stderr, "orderbridge: the service is not available in this build\n");
    return 2;
  }
  return it->second.run(words);
}
