#include "risk/machine_id.h"

#include <fstream>
#include <sstream>

#include "core/text.h"

namespace ob::risk {

std::string NormaliseMachineId(const std::string& raw) {
  std::string id = Trim(ReplaceAll(raw, "-", ""));
  if (IsBlank(id) || id.size() < 6) return {};
  return id;
}

std::string MachineId(const std::vector<std::string>& candidates) {
  for (const auto& path : candidates) {
    std::ifstream in(path);
    if (!in) continue;
    std::string line;
    std::getline(in, line);
    std::string id = NormaliseMachineId(line);
    if (!id.empty()) return id;
  }
  return {};
}

}  // namespace ob::risk
