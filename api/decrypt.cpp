#include "api/decrypt.h"

#include <array>

#include "api/chinese.h"
#include "api/envelope.h"
#include "api/json_read.h"
#include "core/text.h"

namespace ob::api {

namespace {

// One "[" at the start and one "]" at the end go; the relay may or may not send the array.
std::string_view StripBrackets(std::string_view text) {
  if (!text.empty() && text.front() == '[') text.remove_prefix(1);
  if (!text.empty() && text.back() == ']') text.remove_suffix(1);
  return text;
}

std::string WithoutQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\'') out.push_back(c);
  }
  return out;
}

// The record key the answer names, as text; nullopt when it has none that reads as text.
std::optional<std::string> AnswerKey(const Json& object, std::string_view member) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(member);
  if (it == object.end()) return std::nullopt;
  return JsonValueText(*it);
}

// An optional sign followed by digits that are all zero.
bool IsZeroInteger(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c != '0') return false;
  }
  return true;
}

constexpr std::array<std::string_view, 6> kTaobaoBuyerMembers = {
    "receiver_name",  "buyer_nick",       "receiver_mobile",
    "receiver_phone", "receiver_address", "buyer_alipay_no"};

}  // namespace

std::string TaobaoCryptRecordText(const TaobaoBuyerRecord& record) {
  nlohmann::ordered_json object = {{"tid", record.tid},
                                   {"receiver_name", record.receiver_name},
                                   {"buyer_nick", record.buyer_nick},
                                   {"receiver_mobile", record.receiver_mobile},
                                   {"receiver_phone", record.receiver_phone},
                                   {"receiver_address", record.receiver_address},
                                   {"buyer_alipay_no", record.buyer_alipay_no}};
  std::string json =
      "[" + object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "]";
  return LegacyCodePageBytes(json);
}

std::string BuildTaobaoCryptRequest(const TaobaoBuyerRecord& record, std::string_view session_key,
                                    std::string_view session_url, const RequestEnv& env) {
  std::string url(session_url);
  url.append("?state=");
  url.append(kRelayStateTaobaoDecrypt);
  url.append("&quorinfh=");
  url.append(WrapEnvelope(TaobaoCryptRecordText(record), env.relay_key));
  url.append("&key=");
  url.append(WrapEnvelope(session_key, env.relay_key));
  return url;
}

std::string BuildTaobaoCryptRequest(std::string_view record_key, std::string_view receiver_name,
                                    std::string_view buyer_nick, std::string_view receiver_mobile,
                                    std::string_view receiver_phone,
                                    std::string_view receiver_address,
                                    std::string_view buyer_alipay_no, std::string_view session_key,
                                    std::string_view session_url, const RequestEnv& env) {
  TaobaoBuyerRecord record{std::string(record_key),     std::string(receiver_name),
                           std::string(buyer_nick),     std::string(receiver_mobile),
                           std::string(receiver_phone), std::string(receiver_address),
                           std::string(buyer_alipay_no)};
  return BuildTaobaoCryptRequest(record, session_key, session_url, env);
}

std::string TaobaoDecryptUpdate(std::string_view answer, std::string_view table,
                                std::string_view key_column, std::string_view sent_key) {
  const std::string_view trimmed = TrimView(answer);
  if (trimmed.empty()) return {};
  std::string_view body = StripBrackets(trimmed);
  for (auto name : kTaobaoBuyerMembers) {
    if (!Contains(body, name)) return {};
  }
  auto object = ParseJson(body);
  if (!object || !object->is_object()) return {};
  auto key = AnswerKey(*object, "tid");
  if (!key || *key != sent_key) return {};

  std::string list;
  for (auto name : kTaobaoBuyerMembers) {
    auto it = object->find(name);
    if (it == object->end()) continue;
    auto text = JsonValueText(*it);
    if (!text) continue;
    const std::string_view value = TrimView(*text);
    if (value.empty() || EqualsIgnoreCase(value, "null")) continue;
    list.append(", ");
    list.append(name);
    list.append(" = ");
    if (name == "receiver_name" || name == "buyer_nick") {
      AppendSqlLiteral(list, WithoutQuotes(ToSimplifiedChinese(value)));
    } else if (name == "receiver_address") {
      AppendSqlLiteral(list, ToSimplifiedChinese(value));
    } else {
      AppendSqlLiteral(list, value);
    }
  }
  if (Trim(list).empty()) return {};
  list.erase(0, 1);

  std::string sql = "UPDATE ";
  sql.append(table);
  sql.append(" SET ");
  sql.append(list);
  sql.append(" WHERE ");
  sql.append(key_column);
  sql.append(" =");
  sql.append(SqlLiteral(*key));
  return sql;
}

std::string TaobaoDecryptedField(std::string_view answer, std::string_view member,
                                 std::string_view sent_key) {
  std::string trimmed = Trim(answer);
  if (trimmed.empty()) return {};
  auto object = ParseJson(StripBrackets(trimmed));
  if (!object || !object->is_object()) return "null";
  auto key = AnswerKey(*object, "tid");
  if (!key || *key != sent_key) return {};
  return Trim(ReadJsonText(*object, member));
}

ParamList PddDecryptParams(std::string_view order_no, std::string_view encrypted_name,
                           std::string_view encrypted_phone, std::string_view encrypted_address) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto value : {encrypted_name, encrypted_address, encrypted_phone}) {
    if (value.empty()) continue;
    list.push_back({{"encrypted_data", value}, {"data_tag", order_no}});
  }
  return {
      "type=pdd.open.decrypt.batch",
      "data_list=" + list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

std::string PddDecryptUpdate(std::string_view answer, std::string_view order_no,
                             std::string_view encrypted_name, std::string_view encrypted_phone,
                             std::string_view encrypted_address) {
  std::string trimmed = Trim(answer);
  if (trimmed.empty() || !Contains(trimmed, "open_decrypt_batch_response")) return {};
  auto root = ParseJson(trimmed);
  if (!root || !root->is_object()) return {};
  auto response = root->find("open_decrypt_batch_response");
  if (response == root->end() || !response->is_object()) return {};
  auto elements = response->find("data_decrypt_list");
  if (elements == response->end() || !elements->is_array()) return {};

  std::string list;
  std::string condition;
  bool name_done = false, address_done = false, phone_done = false;
  for (const Json& element : *elements) {
    // Only a readable 0 counts; an unreadable code is a failed element, not a failed batch.
    if (!IsZeroInteger(Trim(ReadJsonText(element, "error_code")))) continue;
    std::string tag = ReadJsonText(element, "data_tag");
    if (tag != order_no) continue;
    std::string decrypted = ReadJsonText(element, "decrypted_data");
    std::string encrypted = ReadJsonText(element, "encrypted_data");
    std::string literal = SqlLiteral(decrypted);
    if (!name_done && !encrypted_name.empty() && encrypted == encrypted_name) {
      list += ",receiver_name = " + literal + ",buyer_nick = " + literal;
      name_done = true;
    }
    if (!address_done && !encrypted_address.empty() && encrypted == encrypted_address) {
      list += ",receiver_address = " + literal;
      address_done = true;
    }
    if (!phone_done && !encrypted_phone.empty() && encrypted == encrypted_phone) {
      list += ",receiver_mobile = " + literal;
      phone_done = true;
    }
    condition = " WHERE orderId =" + SqlLiteral(tag);
  }
  if (Trim(list).empty() || condition.empty()) return {};
  list.erase(0, 1);
  return "UPDATE sYHD_Trades SET " + list + condition;
}

std::string PddDecryptBatch(std::string_view client_id, std::string_view client_secret,
                            std::string_view access_token, std::string_view session_url,
                            std::string_view order_no, std::string_view encrypted_name,
                            std::string_view encrypted_phone, std::string_view encrypted_address,
                            const RequestEnv& env, HttpClient& http) {
  std::string answer;
  try {
    ParamList params =
        PddDecryptParams(order_no, encrypted_name, encrypted_phone, encrypted_address);
    answer = Base64Decode(http.FetchUrl(
        BuildPddRequest(params, client_id, client_secret, access_token, session_url, env)));
  } catch (const std::exception&) {
    answer.clear();
  }
  return PddDecryptUpdate(answer, order_no, encrypted_name, encrypted_phone, encrypted_address);
}

}  // namespace ob::api
