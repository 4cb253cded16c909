// The Chinese captions of the window's grid columns where the pages give none of their own:
// the trade, sub-order, item, shop and JD key grids. The exports write the same captions.
#pragma once

#include <map>
#include <string>

namespace ob::ui {

using CaptionTable = std::map<std::string, std::string>;

const CaptionTable& TradeCaptions();  // sTaoBao_Trades
const CaptionTable& OrderCaptions();  // sTaoBao_Order
const CaptionTable& ItemCaptions();   // sTaoBao_Item
const CaptionTable& ShopCaptions();   // sTaoBao_Shop
const CaptionTable& JdKeyCaptions();  // the JD key store

}  // namespace ob::ui
