#include "db/tsql.h"

#include <array>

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
  const auto framed = BatchFrameInner(text);
  if (framed) *inner = std::string(*framed);
  return framed.has_value();
}

std::optional<std::string_view> BatchFrameInner(std::string_view text) {
  if (text.size() < kBatchHead.size() + kBatchTail.size() || !StartsWith(text, kBatchHead) ||
      text.substr(text.size() - kBatchTail.size()) != kBatchTail) {
    return std::nullopt;
  }
  return text.substr(kBatchHead.size(), text.size() - kBatchHead.size() - kBatchTail.size());
}

namespace {
bool Blank(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 32) return false;
  }
  return true;
}
// The characters the splitter looks at: quotes, comment starts and statement ends.
constexpr auto kStarts = [] {
  std::array<bool, 256> starts{};
  for (unsigned char c : std::string_view("'\"[-/\r;")) starts[c] = true;
  return starts;
}();

}  // namespace

std::vector<std::string> SplitStatements(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  size_t run = 0;  // where the text not yet copied into `current` starts
  auto take = [&](size_t end) { current.append(text.substr(run, end - run)); };
  auto flush = [&] {
    if (!Blank(current)) out.push_back(std::move(current));
    current.clear();
  };
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\'' || c == '"' || c == '[') {
      // Literal or quoted identifier: kept through the closing mark (doubled marks stay inside).
      i = QuotedRunEnd(text, i, c == '[' ? ']' : c);
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      take(i);
      while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
      run = i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      take(i);
      size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      current.push_back(' ');
      run = i;
    } else if (c == '\r' || c == ';') {
      take(i);
      flush();
      run = ++i;
    } else {
      // Most of a batch is names and values: step over what cannot start anything above.
      ++i;
      while (i < text.size() && !kStarts[static_cast<unsigned char>(text[i])]) ++i;
    }
  }
  take(i);
  flush();
  return out;
}

}  // namespace ob::db
