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

// Calls sink(piece, joined) for every statement of the batch that is not blank. A piece is a
// view of the text itself, or, with `joined` true, of a buffer where it was joined around a
// comment cut out of it (valid until the next call).
template <class Sink>
void ScanStatements(std::string_view text, Sink&& sink) {
  std::string joined;
  bool cut = false;  // the piece has lost a comment and is being joined in `joined`
  size_t from = 0;   // where the piece starts
  size_t run = 0;    // where the text not yet copied into `joined` starts
  auto take = [&](size_t end) {
    if (cut) {
      joined.append(text.substr(run, end - run));
    } else {
      joined.assign(text.substr(from, end - from));
      cut = true;
    }
  };
  auto end_piece = [&](size_t end) {
    std::string_view piece = text.substr(from, end - from);
    if (cut) {
      take(end);
      piece = joined;
    }
    if (!Blank(piece)) sink(piece, cut);
    cut = false;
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
      joined.push_back(' ');
      run = i;
    } else if (c == '\r' || c == ';') {
      end_piece(i);
      from = run = ++i;
    } else {
      // Most of a batch is names and values: step over what cannot start anything above.
      ++i;
      while (i < text.size() && !kStarts[static_cast<unsigned char>(text[i])]) ++i;
    }
  }
  end_piece(i);
}

}  // namespace

std::vector<std::string> SplitStatements(std::string_view text) {
  std::vector<std::string> out;
  ScanStatements(text, [&](std::string_view piece, bool) { out.emplace_back(piece); });
  return out;
}

void SplitStatements(std::string_view text, SplitBatch* out) {
  out->statements.clear();
  out->joined.clear();
  ScanStatements(text, [&](std::string_view piece, bool joined) {
    out->statements.push_back(joined ? std::string_view(out->joined.emplace_back(piece)) : piece);
  });
}

}  // namespace ob::db
