// Command-line plumbing of the orderbridge executable. Each command group lives in its own
// cmd_*.cpp file and registers itself with OB_REGISTER_COMMAND, so groups can be added without
// touching main.cpp.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ob::app {

// "--name value" and "--name=value" options, bare "--flag" switches and positional words, in
// the order given. An option that is followed by another "--" word or nothing is a switch.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::vector<std::string> switches;

  static Args Parse(const std::vector<std::string>& words,
                    const std::vector<std::string>& switch_names = {});
  std::optional<std::string> Get(const std::string& name) const;
  std::string GetOr(const std::string& name, const std::string& fallback) const;
  bool Has(const std::string& name) const;  // option or switch
};

using CommandFn = std::function<int(const std::vector<std::string>& words)>;

struct CommandInfo {
  std::string name;     // first word, e.g. "db"
  std::string summary;  // one line for the usage text
  CommandFn run;        // receives the words after the command name
};

bool RegisterCommand(CommandInfo info);
const std::map<std::string, CommandInfo>& Commands();

}  // namespace ob::app

#define OB_CONCAT_INNER(a, b) a##b
#define OB_CONCAT(a, b) OB_CONCAT_INNER(a, b)
#define OB_REGISTER_COMMAND(name, summary, fn)            \
  static const bool OB_CONCAT(ob_registered_, __LINE__) = \
      ::ob::app::RegisterCommand({name, summary, fn})
