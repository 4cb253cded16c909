#include "app/cli.h"

#include <algorithm>

namespace ob::app {

Args Args::Parse(const std::vector<std::string>& words,
                 const std::vector<std::string>& switch_names) {
  Args a;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
      std::string name = w.substr(2);
      auto eq = name.find('=');
      if (eq != std::string::npos) {
        a.options[name.substr(0, eq)] = name.substr(eq + 1);
      } else if (std::find(switch_names.begin(), switch_names.end(), name) != switch_names.end() ||
                 i + 1 >= words.size() || words[i + 1].compare(0, 2, "--") == 0) {
        a.switches.push_back(name);
      } else {
        a.options[name] = words[++i];
      }
    } else {
      a.positional.push_back(w);
    }
  }
  return a;
}

std::optional<std::string> Args::Get(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

std::string Args::GetOr(const std::string& name, const std::string& fallback) const {
  auto v = Get(name);
  return v ? *v : fallback;
}

bool Args::Has(const std::string& name) const {
  return options.count(name) > 0 ||
         std::find(switches.begin(), switches.end(), name) != switches.end();
}

namespace {
std::map<std::string, CommandInfo>& Registry() {
  static std::map<std::string, CommandInfo> registry;
  return registry;
}
}  // namespace

bool RegisterCommand(CommandInfo info) {
  std::string name = info.name;
  Registry()[name] = std::move(info);
  return true;
}

const std::map<std::string, CommandInfo>& Commands() { return Registry(); }

}  // namespace ob::app
