#include "tools/sim/risk.h"

#include <set>

#include "core/crypto.h"
#include "core/text.h"
#include "tools/sim/signing.h"

namespace ob::sim {

namespace {

const std::set<std::string>& AccountKinds() {
  static const std::set<std::string> k = {"login",          "computeRisk",     "getVerifyToken",
                                          "sendVerifyCode", "checkVerifyCode", "isVerifyPassed"};
  return k;
}

bool TokenKind(const std::string& kind) {
  return kind == "sendVerifyCode" || kind == "checkVerifyCode" || kind == "isVerifyPassed";
}

std::string Fail(const std::string& message) {
  return Json({{"result", "fail"}, {"message", message}}).dump();
}

bool AllDigits(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsDottedQuad(const std::string& s) {
  int dots = 0, part = -1;
  for (char c : s) {
    if (c == '.') {
      if (part < 0) return false;
      ++dots;
      part = -1;
    } else if (c >= '0' && c <= '9') {
      part = (part < 0 ? 0 : part) * 10 + (c - '0');
      if (part > 255) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && part >= 0;
}

}  // namespace

RiskCheck CheckRiskRequest(const World& world, const std::string& service, const std::string& kind,
                           const FormItems& items) {
  RiskCheck r;
  auto refuse = [&](const std::string& why) {
    r.verdict = why;
    r.answer = Fail(why);
    return r;
  };
  if (service == "account" ? !AccountKinds().count(kind) : kind != "order") {
    return refuse("unknown kind " + kind + " for the " + service + " service");
  }
  auto v = [&](const char* key) { return FormValue(items, key); };
  const std::string app_key = world.settings.value("risk_app_key", "");
  const std::string secret = world.settings.value("risk_secret", "");
  const std::string vendor = world.settings.value("vendor_taobao_app_key", "");
  if (v("appkey").value_or("") != app_key) return refuse("unknown appkey");
  auto time = v("time");
  if (!time || time->size() != 19 || !TryParseSimTime(*time)) return refuse("bad time");
  std::vector<const char*> need;
  if (TokenKind(kind)) {
    need.push_back("token");
  } else {
    need.insert(need.end(), {"userId", "userIp", "ati", "appName"});
    if (!AllDigits(v("userId").value_or(""), 6)) return refuse("userId is not 6 digits");
    if (!IsDottedQuad(v("userIp").value_or(""))) return refuse("userIp is not an address");
    if (v("appName").value_or("") != "禾鸢软件") return refuse("bad appName");
    if (IsBlank(v("ati").value_or(""))) return refuse("no ati");
  }
  const char* app_item = kind == "computeRisk" || kind == "getVerifyToken" ? "appId" : "topAppKey";
  if (v(app_item).value_or("") != vendor) return refuse(std::string("bad ") + app_item);
  if (kind == "login") need.insert(need.end(), {"tid", "loginResult", "loginMessage"});
  if (kind == "getVerifyToken") need.insert(need.end(), {"sessionId", "mobile"});
  if (kind == "checkVerifyCode") need.push_back("captcha");
  if (kind == "order") need.insert(need.end(), {"url", "tradeIds", "operation"});
  for (const char* key : need) {
    if (!v(key) || IsBlank(*v(key))) return refuse(std::string("missing ") + key);
  }
  if (kind == "login" && v("loginMessage").value_or("") != "登录成功")
    return refuse("bad loginMessage");
  SignCheck sc = CheckMd5PairSign(items, secret, SortRule::kCaseInsensitive);
  if (!sc.ok) return refuse("bad-sign: " + sc.reason);
  r.ok = true;
  r.verdict = "ok";
  return r;
}

std::string AnswerRisk(World& world, RiskState& state, int64_t /*now*/, const std::string& kind,
                       const FormItems& items, double risk) {
  auto v = [&](const char* key) { return FormValue(items, key).value_or(""); };
  if (kind == "login" || kind == "order") return Json({{"result", "success"}}).dump();
  if (kind == "computeRisk") {
    double rating = risk >= 0 ? risk : world.settings.value("risk_rating", 0.1);
    return Json({{"result", "success"}, {"risk", rating}}).dump();
  }
  if (kind == "getVerifyToken") {
    std::string token = "VT" + HexEncode(Md5(v("sessionId") + "|" + v("mobile") + "|" +
                                             std::to_string(state.tokens.size())),
                                         true)
                                   .substr(0, 16);
    state.tokens[token].mobile = v("mobile");
    return Json({{"result", "success"}, {"token", token}}).dump();
  }
  auto it = state.tokens.find(v("token"));
  if (it == state.tokens.end()) return Fail("unknown token");
  if (kind == "sendVerifyCode") {
    it->second.code_sent = true;
    return Json({{"result", "success"}}).dump();
  }
  if (kind == "checkVerifyCode") {
    bool right = it->second.code_sent && v("captcha") == world.settings.value("sms_code", "246810");
    if (right) it->second.verified = true;
    return Json({{"result", "success"}, {"verifyResult", right ? "success" : "fail"}}).dump();
  }
  if (kind == "isVerifyPassed") {
    return Json({{"result", "success"}, {"verifyResult", it->second.verified ? "success" : "fail"}})
        .dump();
  }
  return Fail("unknown kind");
}

void RecordRiskReport(World& world, int64_t now, const std::string& kind, const FormItems& items,
                      const std::string& verdict) {
  Json fields = {{"at", FormatSimTime(now)}, {"kind", kind}, {"verdict", verdict}};
  Json values = Json::object();
  for (const auto& [k, v] : items) {
    if (k != "sign") values[k] = IsValidUtf8(v) ? v : "hex:" + HexEncode(v);
  }
  fields["items"] = values;
  world.Records("risk", "reports").push_back({{"fields", fields}});
}

}  // namespace ob::sim
