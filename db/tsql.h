// Literal-aware pieces of T-SQL text handling shared by the backends that are not SQL
// Server: finding the ExecBatch frame and splitting a batch at carriage returns.
#pragma once

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ob::db {

// The frame ExecBatch and QueryValue put around a statement text.
inline constexpr std::string_view kBatchHead = "SET XACT_ABORT ON\r BEGIN TRAN \r";
inline constexpr std::string_view kBatchTail = " COMMIT TRAN ";

std::string WrapBatch(std::string_view text);

// Removes the frame when the text carries it; returns whether it did.
bool StripBatchFrame(std::string_view text, std::string* inner);
// The same without a copy: the framed text, or nullopt when `text` is not framed.
std::optional<std::string_view> BatchFrameInner(std::string_view text);

// One past the closing mark of the quoted run (literal or quoted name) that opens at `open`; a
// doubled closing mark stays inside and sets *doubled. The end of `text` when the run is not
// closed.
inline size_t QuotedRunEnd(std::string_view text, size_t open, char close,
                           bool* doubled = nullptr) {
  const size_t n = text.size();
  size_t k = open + 1;
  for (;;) {
    // Most values are short: a few bytes are looked at before the search is called.
    size_t q = k;
    const size_t near = std::min(n, k + 24);
    while (q < near && text[q] != close) ++q;
    if (q == near) q = text.find(close, q);
    if (q == std::string_view::npos) return n;
    if (q + 1 < n && text[q + 1] == close) {
      if (doubled != nullptr) *doubled = true;
      k = q + 2;
      continue;
    }
    return q + 1;
  }
}

// Splits at carriage returns (and ';') that stand outside string literals, quoted
// identifiers and comments; drops pieces that are blank. CR/LF inside a literal is data.
std::vector<std::string> SplitStatements(std::string_view text);

// The same statements as views of the text, without a copy of each; a statement a comment was
// cut out of is joined in `joined`. The views live as long as the text and this value.
struct SplitBatch {
  std::vector<std::string_view> statements;
  std::deque<std::string> joined;
};
void SplitStatements(std::string_view text, SplitBatch* out);

}  // namespace ob::db
