// The statement that copies receiver data staged later into the ERP's own order table, for
// the ERP edition named by the setting QXRCaption.
#pragma once

#include <string>
#include <string_view>

namespace ob::taobao {

// tids: quoted tids joined by ",". Empty text for an edition that is none of "甲型", "乙型",
// "丙型".
std::string ReceiverCorrection(std::string_view edition, std::string_view tids);

}  // namespace ob::taobao
