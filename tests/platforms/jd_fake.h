// A small JD platform for the unit tests of the JD routines: the order search, the seller
// remarks, the refund list and the key service, answering from what a test puts in, with the
// consignee fields encrypted in JD's weak field format by code of the test's own.
#pragma once

#include <openssl/evp.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/envelope.h"
#include "api/json_read.h"
#include "core/crypto.h"
#include "download/download_context.h"
#include "tests/support/fakes.h"

namespace ob::test {

inline constexpr const char* kJdRelayKey = "RelayKey-jd-0123456789ab";
inline constexpr const char* kJdAppSecret = "JdAppSecret-4b5a69788796a5b4c3d2";
inline constexpr const char* kJdToken = "JdAccessToken-6100a1b2c3d4e5f60718293a";

struct JdTestKey {
  std::string service;
  int version = 1;
  int status = 0;
  std::string bytes;  // 32 raw bytes; the AES key is the first 16
  std::string Id() const { return api::Base64Encode(Md5(service + std::to_string(version))); }
  std::string KeyString() const { return api::Base64Encode(bytes); }
};

inline JdTestKey MakeJdKey(const std::string& service, int version, int status = 0) {
  return JdTestKey{service, version, status,
                   Sha256("test-key|" + service + "|" + std::to_string(version))};
}

// Weak format: 0x00, 0x04, key id, IV, AES-128-CBC with PKCS#7, all Base64.
inline std::string JdTestEncrypt(const JdTestKey& key, const std::string& plain) {
  const std::string iv = Sha256("iv|" + plain).substr(0, 16);
  std::string out(plain.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.bytes.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n1,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<size_t>(n1 + n2));
  std::string bytes;
  bytes += '\x00';
  bytes += '\x04';
  bytes += Md5(key.service + std::to_string(key.version));
  bytes += iv;
  bytes += out;
  return api::Base64Encode(bytes);
}

class FakeJd {
 public:
  FakeJd() {
    keys = {MakeJdKey("svc-own", 2, 0), MakeJdKey("svc-own", 1, 1), MakeJdKey("svc-bill", 1, 0)};
  }

  // The key service's answers, changeable by a test.
  std::string voucher_id = "VID-0001-test";
  std::string voucher_key = api::Base64Encode(Sha256("voucher-key-bytes"));
  std::string service = "svc-own";
  std::vector<JdTestKey> keys;
  std::map<std::string, std::string> bad_digest;  // key id -> the digest JD sends instead
  // Answers per method before the normal one (popped one by one).
  std::map<std::string, std::vector<std::string>> scripted;
  std::vector<api::Json> orders;
  std::vector<api::Json> refunds;
  std::map<std::string, api::Json> remarks;  // order id -> vender_remark
  std::string search_extra;                  // replaces the whole order search answer when set

  std::optional<std::string> Answer(const RelayRequest& r) {
    const std::string method = r.method();
    auto& queue = scripted[method];
    if (!queue.empty()) {
      std::string a = queue.front();
      queue.erase(queue.begin());
      return a;
    }
    api::Json p = api::Json::parse(r.Item("360buy_param_json"), nullptr, false);
    if (method == "jingdong.jos.voucher.info.get") {
      api::Json data = {{"id", voucher_id}, {"key", voucher_key}, {"service", service}};
      api::Json v = {{"sig", "x"}, {"data", data}};
      return api::Json({{"jingdong_jos_voucher_info_get_responce",
                         {{"code", "0"},
                          {"response",
                           {{"errorCode", "0"},
                            {"errorMsg", "成功"},
                            {"data", {{"voucher", api::Base64Encode(v.dump())}}}}}}}})
          .dump();
    }
    if (method == "jingdong.jos.master.key.get") {
      api::Json list = api::Json::array();
      for (const JdTestKey& k : keys) {
        if (list.empty() || list.back()["service"] != k.service) {
          list.push_back({{"service", k.service}, {"keys", api::Json::array()}});
        }
        std::string digest = api::Base64Encode(Sha256(k.bytes));
        if (bad_digest.count(k.Id())) digest = bad_digest[k.Id()];
        list.back()["keys"].push_back({{"id", k.Id()},
                                       {"key_string", k.KeyString()},
                                       {"key_digest", digest},
                                       {"version", std::to_string(k.version)},
                                       {"key_status", k.status}});
      }
      return api::Json(
                 {{"jingdong_jos_master_key_get_responce",
                   {{"code", "0"},
                    {"response",
                     {{"status_code", 0}, {"errorMsg", "Success"}, {"service_key_list", list}}}}}})
          .dump();
    }
    if (method == "jingdong.jos.secret.api.report.get") {
      reports.push_back(p);
      return std::string(
          R"({"jingdong_jos_secret_api_report_get_responce":{"code":"0","response":{"errorMsg":"成功"}}})");
    }
    if (method == "jingdong.pop.order.search") {
      if (!search_extra.empty()) return search_extra;
      const int page = std::stoi(p["page"].get<std::string>());
      const int size = std::stoi(p["page_size"].get<std::string>());
      api::Json list = api::Json::array();
      for (int i = (page - 1) * size; i < page * size && i < static_cast<int>(orders.size()); ++i)
        list.push_back(orders[static_cast<size_t>(i)]);
      return api::Json({{"jingdong_pop_order_search_responce",
                         {{"code", "0"},
                          {"searchorderinfo_result",
                           {{"orderTotal", orders.size()}, {"orderInfoList", list}}}}}})
          .dump();
    }
    if (method == "jingdong.order.venderRemark.queryByOrderId") {
      const std::string id = p["order_id"].get<std::string>();
      api::Json result = {{"api_jos_result", {{"success", remarks.count(id) > 0}}}};
      if (remarks.count(id)) result["vender_remark"] = remarks[id];
      return api::Json({{"jingdong_order_venderRemark_queryByOrderId_responce",
                         {{"code", "0"}, {"venderRemarkQueryResult", result}}}})
          .dump();
    }
    if (method == "jingdong.pop.afs.soa.refundapply.queryPageList") {
      const int page = std::stoi(p["pageIndex"].get<std::string>());
      const int size = std::stoi(p["pageSize"].get<std::string>());
      api::Json list = api::Json::array();
      for (int i = (page - 1) * size; i < page * size && i < static_cast<int>(refunds.size()); ++i)
        list.push_back(refunds[static_cast<size_t>(i)]);
      return api::Json({{"jingdong_pop_afs_soa_refundapply_queryPageList_responce",
                         {{"code", "0"},
                          {"queryResult", {{"totalCount", refunds.size()}, {"result", list}}}}}})
          .dump();
    }
    return std::nullopt;
  }

  std::vector<api::Json> reports;  // the report requests' 360buy_param_json
};

// A JD shop's context on the fake platform, with a store of its own and a fake clock.
class JdFixture {
 public:
  explicit JdFixture(db::Database* database = nullptr)
      : relay_(kJdRelayKey, [this](const RelayRequest& r) { return jd.Answer(r); }),
        ctx(database ? *database : edb.db(), relay_, log, waiter, clock, kJdRelayKey) {
    db::ShopRecord shop;
    shop.AppKey = "JDAPPKEY01";
    shop.AppSecret = kJdAppSecret;
    shop.SessionKey = kJdToken;
    shop.SessionUrl = "http://relay.invalid/relay";
    shop.ShopNo = "12";
    shop.ShopName = "京东旗舰店";
    shop.ShopSource = "京东";
    ctx.SetShop(shop);
    DownloadOptions options;
    options.page_size = 10;
    options.wait_scale = 0;
    ctx.ApplyOptions(options);
    ctx.jd_keys = &keys;
    ctx.jd_key_service.server_url = "http://router.invalid/routerjson";
    ctx.jd_key_service.runtime_tag = "TEST001";
  }

  std::vector<RelayRequest> Of(const std::string& method) const { return relay_.Of(method); }
  const FakeRelay& relay() const { return relay_; }

  FakeJd jd;
  EmbeddedDb edb;
  MemoryActivityLog log;
  RecordingWaiter waiter;
  // Minute 20: no statistics report unless a test moves the clock.
  FakeClock clock{FromChinaTime({2026, 3, 5, 10, 20, 0})};
  api::JdKeyStore keys;

 private:
  FakeRelay relay_;

 public:
  DownloadContext ctx;
};

}  // namespace ob::test
