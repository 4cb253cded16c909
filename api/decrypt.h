// Buyer-data decryption: Taobao records go through the relay ("taobaodec"), Pinduoduo
// values through pdd.open.decrypt.batch; both end in an UPDATE of the staged row.
#pragma once

#include <string>
#include <string_view>

#include "api/http_client.h"
#include "api/params.h"
#include "api/requests.h"

namespace ob::api {

// The encrypted slots of one Taobao buyer record; unused slots stay empty.
struct TaobaoBuyerRecord {
  std::string tid;  // record key: trade number, or refund number for refunds
  std::string receiver_name;
  std::string buyer_nick;
  std::string receiver_mobile;
  std::string receiver_phone;
  std::string receiver_address;
  std::string buyer_alipay_no;
};

// "[" + compact JSON of the record + "]", non-ASCII unescaped, in the code page the relay
// reads (GBK).
std::string TaobaoCryptRecordText(const TaobaoBuyerRecord& record);

// session_url "?state=taobaodec&quorinfh=" envelope(record) "&key=" envelope(session key).
std::string BuildTaobaoCryptRequest(const TaobaoBuyerRecord& record, std::string_view session_key,
                                    std::string_view session_url, const RequestEnv& env);
std::string BuildTaobaoCryptRequest(std::string_view record_key, std::string_view receiver_name,
                                    std::string_view buyer_nick, std::string_view receiver_mobile,
                                    std::string_view receiver_phone,
                                    std::string_view receiver_address,
                                    std::string_view buyer_alipay_no, std::string_view session_key,
                                    std::string_view session_url, const RequestEnv& env);

// "UPDATE table SET  col = 'v', ... WHERE key_column ='key'" from the decoded relay answer,
// or "" when the answer is not usable. sent_key is the record key of the request: an answer
// for another record updates nothing (the relay's answer must not choose the row).
// Names lose their single quotes, names and addresses are mapped to simplified characters,
// empty and "null" values are skipped.
std::string TaobaoDecryptUpdate(std::string_view answer, std::string_view table,
                                std::string_view key_column, std::string_view sent_key);

// One decrypted member (trimmed); "" for an empty answer or an answer for another record,
// "null" for an answer that is not a JSON object.
std::string TaobaoDecryptedField(std::string_view answer, std::string_view member,
                                 std::string_view sent_key);

// The pdd.open.decrypt.batch items: type, then data_list with the non-empty encrypted
// values in the order name, address, phone, each tagged with the order number.
ParamList PddDecryptParams(std::string_view order_no, std::string_view encrypted_name,
                           std::string_view encrypted_phone, std::string_view encrypted_address);

// The sYHD_Trades update from a decoded answer. Elements are matched by their
// encrypted_data value and must carry the order number as data_tag; elements with an
// error_code other than 0, or one that cannot be read, are skipped.
std::string PddDecryptUpdate(std::string_view answer, std::string_view order_no,
                             std::string_view encrypted_name, std::string_view encrypted_phone,
                             std::string_view encrypted_address);

// Builds, sends (relay, state PDDDD), decodes and reads; "" on any failure.
std::string PddDecryptBatch(std::string_view client_id, std::string_view client_secret,
                            std::string_view access_token, std::string_view session_url,
                            std::string_view order_no, std::string_view encrypted_name,
                            std::string_view encrypted_phone, std::string_view encrypted_address,
                            const RequestEnv& env, HttpClient& http);

}  // namespace ob::api
