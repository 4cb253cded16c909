// Traditional to simplified Chinese, character by character (the Windows mapping's way:
// every character maps to one character, so the text keeps its length).
#pragma once

#include <string>
#include <string_view>

namespace ob::api {

// UTF-8 in, UTF-8 out; characters without a simplified form stay as they are. Text that is
// not UTF-8, or a missing conversion table, leaves the text unchanged.
std::string ToSimplifiedChinese(std::string_view text);

// False when the conversion table could not be loaded (the text then passes unchanged).
bool SimplifiedChineseAvailable();

}  // namespace ob::api
