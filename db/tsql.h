// Literal-aware pieces of T-SQL text handling shared by the backends that are not SQL
// Server: finding the ExecBatch frame and splitting a batch at carriage returns.
#pragma once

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

// Splits at carriage returns (and ';') that stand outside string literals, quoted
// identifiers and comments; drops pieces that are blank. CR/LF inside a literal is data.
std::vector<std::string> SplitStatements(std::string_view text);

}  // namespace ob::db
