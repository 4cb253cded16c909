// Settings for an installation the demo set-up made, for the chaos and crash suites.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program_process.h"

namespace ob::test {

// Puts lines at the top of one section of an INI file (adding the section when missing); the
// rest of the file stays, so the demo's own keys survive.
inline void SetIniKeys(const std::string& path, const std::string& section,
                       const std::vector<std::string>& lines) {
  std::string text = ReadFileText(path);
  if (!text.empty() && text.back() != '\n') text += '\n';
  const std::string head = "[" + section + "]\n";
  std::string add;
  for (const auto& l : lines) add += l + "\n";
  const size_t at = text.find(head);
  if (at == std::string::npos) {
    text += head + add;
  } else {
    text.insert(at + head.size(), add);
  }
  std::ofstream(path, std::ios::trunc) << text;
}

}  // namespace ob::test
