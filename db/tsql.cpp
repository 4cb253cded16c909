#include "db/tsql.h"

#include "core/text.h"

namespace ob::db {

std::string WrapBatch(std::string_view text) {
  std::string out;
  out.reserve(text.size() + kBatchHead.size() + kBatchTail.size());
  out.append(kBatchHead);
  out.append(text);
  out.append(kBatchTail);
  return out;
}

bool StripBatchFrame(std::string_view text, std::string* inner) {
  if (text.size() < kBatchHead.size() + kBatchTail.size() || !StartsWith(text, kBatchHead) ||
      text.substr(text.size() - kBatchTail.size()) != kBatchTail) {
    return false;
  }
  *inner = std::string(
      text.substr(kBatchHead.size(), text.size() - kBatchHead.size() - kBatchTail.size()));
  return true;
}

std::vector<std::string> SplitStatements(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  auto flush = [&] {
    if (!Trim(current).empty()) out.push_back(current);
    current.clear();
  };
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\'' || c == '"' || c == '[') {
      // Literal or quoted identifier: copy through the closing mark (doubled marks stay inside).
      char close = c == '[' ? ']' : c;
      current.push_back(c);
      ++i;
      while (i < text.size()) {
        current.push_back(text[i]);
        if (text[i] == close) {
          if (i + 1 < text.size() && text[i + 1] == close) {
            current.push_back(text[i + 1]);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      current.push_back(' ');
    } else if (c == '\r' || c == ';') {
      flush();
      ++i;
    } else {
      current.push_back(c);
      ++i;
    }
  }
  flush();
  return out;
}

}  // namespace ob::db
