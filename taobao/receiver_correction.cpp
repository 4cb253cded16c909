#include "taobao/receiver_correction.h"

namespace ob::taobao {

std::string ReceiverCorrection(std::string_view edition, std::string_view tids) {
  const std::string list(tids);
  if (edition == "乙型") {
    return std::string(" UPDATE dTrade SET FollowMan1 =K.receiver_state, ") +
           "     FollowMan2 =K.receiver_city, " + "     FollowMan3 =K.receiver_district, " +
           "     PostPosition =K.receiver_state +'-' + K.receiver_city +'-' + "
           "ISNULL(K.receiver_district,''), " +
           "     SendAddress =K.receiver_address, " + "     ContPhone =K.receiver_phone, " +
           "     MobileNumber =K.receiver_mobile, " + "     FollowMan =K.receiver_name, " +
           "     CtrSplrName =K.buyer_nick, " + "     AZMoney =K.payment " +
           " FROM sTaoBao_Trades K WITH(NOLOCK) " + " WHERE K.tid IN (" + list + ")" +
           "   AND K.tid= PINO " +
           "   AND (ISNULL(FollowMan1, '') ='' or len(FollowMan) >=10 and FollowMan "
           "<>K.receiver_name)" +
           "   AND ISNULL(K.receiver_state, '') <>'' ";
  }
  if (edition == "甲型") {
    return std::string(
               " UPDATE dTaoBaoPdtOdr SET dTaoBaoPdtOdr.receiver_state =K.receiver_state, ") +
           "     dTaoBaoPdtOdr.receiver_city =K.receiver_city, " +
           "     dTaoBaoPdtOdr.receiver_district =K.receiver_district, " +
           "     dTaoBaoPdtOdr.CompanyActivities =K.receiver_town, " +
           "     dTaoBaoPdtOdr.receiver_address =K.receiver_address, " +
           "     dTaoBaoPdtOdr.receiver_phone =K.receiver_phone, " +
           "     dTaoBaoPdtOdr.receiver_mobile =K.receiver_mobile, " +
           "     dTaoBaoPdtOdr.receiver_name =K.receiver_name, " +
           "     dTaoBaoPdtOdr.buyer_nick =K.buyer_nick, " +
           "     dTaoBaoPdtOdr.total_fee =K.total_fee, " +
           "     dTaoBaoPdtOdr.payment =K.payment, " + "     dTaoBaoPdtOdr.post_fee =K.post_fee " +
           " FROM sTaoBao_Trades K WITH(NOLOCK) " + " WHERE K.tid IN (" + list + ")" +
           "   AND K.tid= dTaoBaoPdtOdr.tid  " +
           "   AND (ISNULL(dTaoBaoPdtOdr.receiver_state, '') ='' or "
           "len(dTaoBaoPdtOdr.receiver_name) >=10 and dTaoBaoPdtOdr.receiver_name "
           "<>K.receiver_name) " +
           "   AND ISNULL(K.receiver_state, '') <>'' ";
  }
  if (edition == "丙型") {
    return std::string(" UPDATE dPdtOdr SET FileName =K.receiver_state, ") +
           "     OldBillNo =K.receiver_city, " + "     CtryArea =K.receiver_district, " +
           "     FilePath =K.receiver_address, " + "     ContPhone =K.receiver_phone, " +
           "     UseStatus =K.receiver_mobile, " + "     Buyer =K.receiver_name, " +
           "     CtrSplrName =K.buyer_nick, " + "     tMoney =K.payment " +
           " FROM sTaoBao_Trades K WITH(NOLOCK) " + " WHERE K.tid IN (" + list + ")" +
           "   AND K.tid= PINO  " +
           "   AND (ISNULL(FileName, '') ='' or len(Buyer) >=10 and Buyer <>K.receiver_name) " +
           "   AND ISNULL(K.receiver_state, '') <>'' ";
  }
  return {};
}

}  // namespace ob::taobao
