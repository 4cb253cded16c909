/*
 * Builds a complete simulated world from the options: deployment settings, shops, their orders
 * with refunds, ratings and stock, an area table and companion files. Generate makes the shops
 * first and then calls one generator per shop, chosen by platform. These share a pattern: sorted
 * creation times, a drawn course of life and a person per order, the starting fields, and a list
 * of dated events that change those fields later. Random values come from a running sequence, so
 * adding, dropping or moving a draw changes what follows it from the same Rng.
 */
#include "tools/sim/generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/crypto.h"
#include "core/time.h"
#include "tools/sim/codec.h"

namespace ob::sim {

namespace {

// Times in this code are whole seconds, so ranges such as 72 * kHour can be added to them
// directly.
constexpr int64_t kDay = 86400;
constexpr int64_t kHour = 3600;

// Formats whole cents as a yuan text, 1250 as "12.50". The sign is written apart because -50 / 100
// is 0 and would lose it: -50 becomes "-0.50".
std::string Money(int64_t cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cents < 0 ? "-" : "",
                static_cast<long long>((cents < 0 ? -cents : cents) / 100),
                static_cast<long long>((cents < 0 ? -cents : cents) % 100));
  return buf;
}

// phone may be empty. street normally starts with the state, city, district and town again, so it
// reads as a full address by itself.
struct Person {
  std::string name, nick, mobile, phone, state, city, district, town, street, zip;
};

const std::vector<std::string>& Surnames() {
  static const std::vector<std::string> v = {"张", "王", "李", "赵", "陈",
                                             "刘", "杨", "黄", "周", "吴"};
  return v;
}
const std::vector<std::string>& Given() {
  static const std::vector<std::string> v = {"伟", "芳", "娜", "敏", "静", "丽",
                                             "强", "磊", "军", "洋", "艳", "勇"};
  return v;
}
// Traditional forms (mapped to simplified by the product before storing).
const std::vector<std::string>& TraditionalNames() {
  static const std::vector<std::string> v = {"張三豐", "陳麗華", "黃國強",
                                             "劉偉傑", "趙雲龍", "楊靜儀"};
  return v;
}

// One row is drawn as a whole, so that district, town and zip belong to the city beside them.
struct Region {
  const char* state;
  const char* city;
  const char* district;
  const char* town;
  const char* zip;
};
const std::vector<Region>& Regions() {
  static const std::vector<Region> v = {
      {"浙江省", "杭州市", "西湖区", "文新街道", "310012"},
      {"上海", "上海市", "浦东新区", "张江镇", "201203"},
      {"北京", "北京市", "朝阳区", "望京街道", "100102"},
      {"广东省", "深圳市", "南山区", "粤海街道", "518057"},
      {"江苏省", "南京市", "鼓楼区", "宁海路街道", "210024"},
      {"四川省", "成都市", "武侯区", "玉林街道", "610041"},
  };
  return v;
}

// price is in cents and goes through Money when written out. skus holds at least one entry, which
// the order code relies on when it draws an index below skus.size().
struct CatalogItem {
  uint64_t num_iid;
  std::string title;
  int64_t price;
  std::string outer_iid;
  std::string pic_path;
  struct Sku {
    std::string sku_id, outer_sku_id, properties;
  };
  std::vector<Sku> skus;
  uint64_t sc_item_id;
};

// Makes the shop's twelve goods. Ids come from the shop number and the position, not from the
// generator, so they stay the same under another seed: shop 2, i = 3 has num_iid 600000002003 and
// outer_iid "SP02-004". Prices and the number of SKUs are drawn.
std::vector<CatalogItem> MakeCatalog(Rng& rng, int shop_no, bool hostile) {
  static const char* kGoods[] = {"纯棉T恤", "牛仔裤", "运动鞋", "保温杯",   "蓝牙耳机",   "双肩包",
                                 "羽绒服",  "台灯",   "数据线", "茶叶礼盒", "坚果大礼包", "面膜"};
  static const char* kColors[] = {"红色", "黑色", "白色", "藏青"};
  static const char* kSizes[] = {"S", "M", "L", "XL"};
  std::vector<CatalogItem> items;
  // The bound must equal the number of entries in kGoods, which is indexed by i.
  for (int i = 0; i < 12; ++i) {
    CatalogItem it;
    it.num_iid = 600000000000ULL + static_cast<uint64_t>(shop_no) * 1000 + i;
    it.title = std::string(kGoods[i]) + " 2024新款";
    // The two replaced titles carry quotes, a backslash and SQL words into every sub-order, refund
    // and rating that copies the title of these goods.
    if (hostile && i == 3) it.title = "保温杯 \"304\" 不锈钢 O'Neil's 500ml";
    if (hostile && i == 7) it.title = "台灯 WITH(NOLOCK) 护眼\\LED";
    it.price = rng.Between(9, 899) * 100 + (rng.Chance(50) ? 50 : 0);
    char buf[32];
    std::snprintf(buf, sizeof buf, "SP%02d-%03d", shop_no, i + 1);
    it.outer_iid = buf;
    it.pic_path = "https://img.example.cn/bao/" + std::to_string(it.num_iid) + ".jpg";
    int nsku = static_cast<int>(rng.Between(1, 3));
    for (int k = 0; k < nsku; ++k) {
      CatalogItem::Sku s;
      // % and * work from left to right: 600000002003 % 1000000 is 2003, times 10 is 20030, so the
      // SKUs are 4000000020030 and up. The factor 10 leaves the last digit free for k.
      s.sku_id = std::to_string(4000000000000ULL + it.num_iid % 1000000 * 10 + k);
      s.outer_sku_id = it.outer_iid + "-" + std::to_string(k + 1);
      // Sizes start one further along for each item, and the remainder wraps the index round the
      // four entries: i = 3, k = 1 takes size 0, "S".
      s.properties = std::string("颜色分类:") + kColors[k % 4] + ";尺码:" + kSizes[(i + k) % 4];
      it.skus.push_back(s);
    }
    // The factor 100 leaves room for the twelve positions, so the stock ids of neighbouring shops
    // do not meet.
    it.sc_item_id = 700000000ULL + static_cast<uint64_t>(shop_no) * 100 + i;
    items.push_back(std::move(it));
  }
  return items;
}

// Draws one buyer. The hostile variants depend on the position in the shop, not on chance, so a
// long enough run is sure to contain them. Later rules win over earlier ones: position 37 fits
// both name rules (37 % 5 = 2, 37 % 11 = 4) and ends up as the O'Neil name.
Person MakePerson(Rng& rng, int index, bool hostile) {
  Person p;
  p.name = Surnames()[rng.Below(Surnames().size())] + Given()[rng.Below(Given().size())];
  if (rng.Chance(40)) p.name += Given()[rng.Below(Given().size())];
  // This replacement draws a further number, so with hostile on, the random sequence after such a
  // person differs from that of a plain run.
  if (hostile && index % 5 == 2) p.name = TraditionalNames()[rng.Below(TraditionalNames().size())];
  if (hostile && index % 11 == 4) p.name = "O'Neil 欧尼尔";
  p.nick = "tb" + rng.Alnum(8);
  if (hostile && index % 13 == 6) p.nick = "买家\"小王\"'s 店";
  // One fixed digit, one of four second digits and nine drawn ones give eleven digits.
  p.mobile = "1" + std::string(1, "3578"[rng.Below(4)]) + rng.Digits(9);
  p.phone = rng.Chance(30) ? "0571-" + rng.Digits(8) : "";
  const Region& r = Regions()[rng.Below(Regions().size())];
  p.state = r.state;
  p.city = r.city;
  p.district = r.district;
  p.town = r.town;
  p.zip = r.zip;
  p.street = std::string(r.state) + r.city + r.district + r.town + "文三路" +
             std::to_string(rng.Between(1, 999)) + "号" + std::to_string(rng.Between(1, 30)) +
             "幢" + std::to_string(rng.Between(101, 2505)) + "室";
  // Replaces the whole street, line break included, while state and city keep the drawn region.
  // The next rule appends instead, so position 94 (94 % 7 = 3, 94 % 17 = 9) carries both.
  if (hostile && index % 7 == 3) p.street = "臺灣省臺北市 \"信義路\" 5段 7號 O'Hare\\B棟\r\n3樓";
  if (hostile && index % 17 == 9) p.street += " WITH(NOLOCK)'; --";
  return p;
}

struct TaobaoCounts {
  uint64_t trade_seq = 0;
  uint64_t refund_seq = 0;
};

// One timeline entry: from `at` on, the fields in `set` take the given values. Callers add
// "items_set" beside it when the sub-orders change too.
Json Event(int64_t at, Json set) {
  Json e = {{"at", FormatSimTime(at)}, {"set", std::move(set)}};
  return e;
}

// Makes the trades of a Taobao or Tmall shop together with the refunds and ratings that grow out
// of them, then the stock if the shop synchronises it. Each trade gets its starting fields first;
// the events then follow one time `t` forward, so each step lies after the one before.
void GenerateTaobaoShop(World& w, const Shop& shop, const GeneratorOptions& o, Rng& rng) {
  const bool tmall = shop.platform == "tmall";
  auto catalog = MakeCatalog(rng, shop.shop_no, o.hostile);
  std::vector<int64_t> created_times;
  for (int d = 0; d < o.days; ++d) {
    // With days = 3 the days start at anchor minus 3, 2 and 1 days. As the draw is below kDay,
    // creation times lie before the anchor, though later events may pass it.
    int64_t day_start = o.anchor - static_cast<int64_t>(o.days - d) * kDay;
    for (int k = 0; k < o.trades_per_day; ++k) {
      created_times.push_back(day_start + static_cast<int64_t>(rng.Below(kDay)));
    }
  }
  // Sorting makes the position, and with it the trade number, rise with the creation time.
  std::sort(created_times.begin(), created_times.end());
  // Collected apart and appended at the end: ordered JSON objects move their members when
  // one is added, so references into the world must not be held across additions.
  Json trades = Json::array();
  Json refunds = Json::array();
  Json rates = Json::array();
  // Shared by trades and refunds, so a refund uses up a number and the next trade skips one.
  uint64_t seq = 0;
  for (size_t index = 0; index < created_times.size(); ++index) {
    const int64_t created = created_times[index];
    const int i = static_cast<int>(index);
    // Steps of 100 leave room behind each trade number for its sub-orders (tid + 1 to tid + 3) and
    // the service order (tid + 50). The first trade of shop 2 is 4000020000000000100.
    const uint64_t tid = 4000000000000000000ULL +
                         static_cast<uint64_t>(shop.shop_no) * 10000000000000ULL + (++seq) * 100;
    Person buyer = MakePerson(rng, i, o.hostile);
    // For a Taobao shop the chance is not even drawn, because && stops at the first false operand.
    const bool step = tmall && rng.Chance(10);

    // Sub-orders from the catalogue.
    int n_orders = static_cast<int>(rng.Between(1, 3));
    Json orders = Json::array();
    // All sums are kept in cents and become text only at the end, so adding up sub-orders brings
    // no rounding.
    int64_t trade_total = 0, trade_payment = 0, order_discounts = 0;
    for (int k = 0; k < n_orders; ++k) {
      const CatalogItem& item = catalog[rng.Below(catalog.size())];
      const CatalogItem::Sku& sku = item.skus[rng.Below(item.skus.size())];
      int64_t num = rng.Between(1, 3);
      int64_t total = item.price * num;
      int64_t discount = rng.Chance(30) ? rng.Between(1, 10) * 100 : 0;
      // Goods can cost 9.00 while a discount can reach 10.00; dropping such a discount keeps the
      // payment above zero.
      if (discount >= total) discount = 0;
      int64_t payment = total - discount;
      // At most 5.00 and at most a tenth of the payment. It lowers divide_order_fee only: two
      // pieces at 100.00 with 5.00 off pay 195.00, and a share of 5.00 leaves a divided fee of
      // 190.00.
      int64_t mjz = rng.Chance(20) ? std::min<int64_t>(500, payment / 10) : 0;
      trade_total += total;
      trade_payment += payment;
      order_discounts += discount;
      std::string sku_props = sku.properties;
      // Positions 1, 7, 13 and so on take hostile texts 0, 1, 2 in turn, and the remainder starts
      // the list again when it runs out.
      if (o.hostile && i % 6 == 1 && k == 0)
        sku_props = HostileTexts()[(i / 6) % HostileTexts().size()];
      sku_props = CutChars(sku_props, 2000);
      // Sub-orders start unpaid and without a refund; the items_set entries of the events move
      // them on. Money is sent as text, while num and the ids stay numbers.
      orders.push_back({{"oid", tid + static_cast<uint64_t>(k) + 1},
                        {"status", "WAIT_BUYER_PAY"},
                        {"title", item.title},
                        {"price", Money(item.price)},
                        {"num", num},
                        {"num_iid", item.num_iid},
                        {"sku_id", sku.sku_id},
                        {"outer_iid", item.outer_iid},
                        {"outer_sku_id", sku.outer_sku_id},
                        {"total_fee", Money(total)},
                        {"payment", Money(payment)},
                        {"discount_fee", Money(discount)},
                        {"adjust_fee", "0.00"},
                        {"divide_order_fee", Money(payment - mjz)},
                        {"part_mjz_discount", Money(mjz)},
                        {"sku_properties_name", sku_props},
                        {"refund_status", "NO_REFUND"},
                        {"buyer_rate", false},
                        {"seller_rate", false},
                        {"seller_type", tmall ? "B" : "C"},
                        {"pic_path", item.pic_path}});
    }
    int64_t post_fee = rng.Chance(60) ? 0 : rng.Between(5, 20) * 100;
    int64_t trade_discount = rng.Chance(25) ? rng.Between(1, 5) * 100 : 0;
    // Keeps the trade's own discount below what the sub-orders pay, so the payment stays positive
    // even with free postage.
    if (trade_discount >= trade_payment) trade_discount = 0;
    // The figures tie up as payment = total_fee + post_fee - discount_fee, because discount_fee
    // adds the discounts of both levels. Total 200.00 with 5.00 off an item, 3.00 off the trade
    // and 8.00 postage gives 200.00 again.
    int64_t payment = trade_payment + post_fee - trade_discount;

    std::string title = orders[0]["title"].get<std::string>();
    // The cut counts characters, not bytes, so it cannot leave half a Chinese character at the
    // end.
    if (o.hostile && i % 4 == 1)
      title = CutChars(HostileTexts()[(i / 4) % HostileTexts().size()], 500);
    std::string buyer_message = i % 3 == 0 ? "请尽快发货，谢谢！" : "";
    std::string seller_memo = "";
    // These rules overwrite one another in order. Position 45 fits both this one (45 % 7 = 3) and
    // the next (45 % 8 = 5) and keeps the hostile text; the sign texts come last and win over
    // both.
    if (o.hostile && i % 7 == 3) buyer_message = LongText(2000);
    if (o.hostile && i % 8 == 5) buyer_message = HostileTexts()[(i / 8) % HostileTexts().size()];
    if (o.hostile && i % 10 == 7) seller_memo = "备注：\"加急\" O'Neil\\n\r\n第二行 😀";
    if (o.sign_texts && i % 9 == 4) buyer_message = SignTextsNote();

    // The trade as it stands when created: unpaid, with modified equal to created. Picture, price,
    // num and num_iid repeat the first sub-order, not a sum over all of them.
    Json fields = {{"tid", tid},
                   {"title", title},
                   {"total_fee", Money(trade_total)},
                   {"status", "WAIT_BUYER_PAY"},
                   {"seller_nick", shop.name},
                   {"seller_flag", static_cast<int>(rng.Below(6))},
                   {"receiver_zip", buyer.zip},
                   {"type", step ? "step" : "fixed"},
                   {"receiver_state", buyer.state},
                   {"receiver_district", buyer.district},
                   {"receiver_city", buyer.city},
                   {"receiver_town", buyer.town},
                   {"post_fee", Money(post_fee)},
                   {"payment", Money(payment)},
                   {"modified", FormatSimTime(created)},
                   {"is_force_wlb", rng.Chance(10)},
                   {"is_brand_sale", rng.Chance(5)},
                   {"discount_fee", Money(trade_discount + order_discounts)},
                   {"created", FormatSimTime(created)},
                   {"alipay_no", "2024" + rng.Digits(24)},
                   {"alipay_id", 2088000000000000ULL + rng.Below(1000000000000ULL)},
                   {"credit_card_fee", rng.Chance(10) ? Money(payment) : "0.00"},
                   {"adjust_fee", "0.00"},
                   {"pic_path", orders[0]["pic_path"]},
                   {"num_iid", orders[0]["num_iid"]},
                   {"num", orders[0]["num"]},
                   {"price", orders[0]["price"]},
                   {"buyer_message", buyer_message},
                   {"seller_memo", seller_memo},
                   {"mark_desc", ""}};
    if (tmall && rng.Chance(15)) {
      fields["o2o_shop_name"] = "杭州西湖门店";
      fields["o2o_guide_name"] = "导购小李";
      fields["o2o"] = "1";
    }
    // A step trade starts with both instalments open; the two payment events below move these
    // fields on.
    if (step) {
      fields["step_trade_status"] = "FRONT_NOPAID_FINAL_NOPAID";
      fields["step_paid_fee"] = "0.00";
    }
    // The buyer's name, nick, numbers and street are kept apart from the plain fields, which hold
    // only the region and the zip.
    Json secret = {{"receiver_name", buyer.name},
                   {"buyer_nick", buyer.nick},
                   {"receiver_mobile", buyer.mobile},
                   {"receiver_phone", buyer.phone},
                   {"receiver_address", buyer.street},
                   {"buyer_alipay_no", rng.Chance(50) ? buyer.mobile : buyer.nick + "@example.cn"}};
    // Copies fields and secret. A change after this line has to go through rec, as the service
    // orders below do; a change to `fields` would be lost.
    Json rec = {{"shop", shop.shop_no}, {"fields", fields}, {"secret", secret}};

    // Service orders (installation, extended warranty) on some Tmall trades.
    if (tmall && rng.Chance(15)) {
      Json so = Json::array();
      so.push_back(
          {{"oid", tid + 50},
           {"service_id", 10000000 + rng.Below(1000000)},
           {"service_detail_url", "https://fuwu.example.cn/service/" + std::to_string(tid)},
           {"num", 1},
           {"price", "30.00"},
           {"payment", "30.00"},
           {"title", "送货入户并安装"},
           {"total_fee", "30.00"},
           {"pic_path", "https://img.example.cn/service.png"},
           {"tmser_spu_code", "SPU" + rng.Digits(6)}});
      rec["fields"]["service_orders"] = {{"service_order", so}};
    }

    // Timeline.
    Json events = Json::array();
    events.push_back(
        Event(created, {{"status", "WAIT_BUYER_PAY"}, {"modified", FormatSimTime(created)}}));
    // Gives the sub-orders the status of the trade. It replaces the whole items_set, so events
    // that also change the refund status or end time assign that object themselves.
    auto order_status = [](Json& ev, const char* status) {
      ev["items_set"] = {{"status", status}};
    };
    int64_t t = created;
    // Decides the course of a trade without instalments: 0 to 7 closes unpaid, 8 to 11 is never
    // paid, 12 to 23 asks for a refund before shipping, and the rest ship. Step trades draw a
    // value too but do not read it.
    int fate = static_cast<int>(rng.Below(100));
    if (step) {
      // A fifth of the payment, rounded down to whole yuan and at least 1.00: 12350 / 5 = 2470, /
      // 100 = 24, * 100 = 2400, so the deposit is 24.00.
      int64_t deposit = std::max<int64_t>(100, payment / 5 / 100 * 100);
      t += rng.Between(60, kHour);
      events.push_back(Event(t, {{"step_trade_status", "FRONT_PAID_FINAL_NOPAID"},
                                 {"step_paid_fee", Money(deposit)},
                                 {"modified", FormatSimTime(t)}}));
      t += rng.Between(kDay, 5 * kDay);
      // The second instalment completes the payment, so step_paid_fee becomes the full sum. A step
      // trade goes no further than waiting for shipment.
      Json paid = Event(t, {{"status", "WAIT_SELLER_SEND_GOODS"},
                            {"step_trade_status", "FRONT_PAID_FINAL_PAID"},
                            {"step_paid_fee", Money(payment)},
                            {"pay_time", FormatSimTime(t)},
                            {"modified", FormatSimTime(t)}});
      order_status(paid, "WAIT_SELLER_SEND_GOODS");
      events.push_back(paid);
    } else if (fate < 8) {
      t += rng.Between(kHour, 72 * kHour);
      Json closed = Event(t, {{"status", "TRADE_CLOSED_BY_TAOBAO"},
                              {"end_time", FormatSimTime(t)},
                              {"modified", FormatSimTime(t)}});
      order_status(closed, "TRADE_CLOSED_BY_TAOBAO");
      events.push_back(closed);
    } else if (fate < 12) {
      // Never paid within the data.
    } else {
      t += rng.Between(10, 1800);
      Json paid = Event(t, {{"status", "WAIT_SELLER_SEND_GOODS"},
                            {"pay_time", FormatSimTime(t)},
                            {"modified", FormatSimTime(t)}});
      order_status(paid, "WAIT_SELLER_SEND_GOODS");
      events.push_back(paid);
      // Remembered before a memo edit or refund moves t on; the shipping time below is taken from
      // the later of the two.
      int64_t paid_at = t;
      if (rng.Chance(15)) {
        // The seller edits the memo while the trade waits: modified moves, status does not.
        t += rng.Between(600, 6 * kHour);
        events.push_back(
            Event(t, {{"seller_memo", "已联系买家，改约发货"}, {"modified", FormatSimTime(t)}}));
      }
      if (fate < 24) {
        // Refund before shipping, then the trade closes.
        int64_t asked = t + rng.Between(kHour, 24 * kHour);
        // The request changes the refund status of the sub-orders and the modified time, but not
        // the status of the trade.
        Json ask = Event(asked, {{"modified", FormatSimTime(asked)}});
        ask["items_set"] = {{"refund_status", "WAIT_SELLER_AGREE"}};
        events.push_back(ask);
        int64_t done = asked + rng.Between(kHour, 48 * kHour);
        // An agreed refund closes trade and sub-orders together. A refused one marks only the
        // refund as closed, and the trade goes on to shipping.
        bool agreed = rng.Chance(80);
        if (agreed) {
          Json closed = Event(done, {{"status", "TRADE_CLOSED"},
                                     {"end_time", FormatSimTime(done)},
                                     {"modified", FormatSimTime(done)}});
          closed["items_set"] = {{"status", "TRADE_CLOSED"}, {"refund_status", "SUCCESS"}};
          events.push_back(closed);
        } else {
          Json back = Event(done, {{"modified", FormatSimTime(done)}});
          back["items_set"] = {{"refund_status", "CLOSED"}};
          events.push_back(back);
        }
        const Json& first = orders[0];
        // Built from the same counter as the trade numbers: shop 2 with seq 5 gives
        // 150000002000000005.
        std::string refund_id = std::to_string(
            150000000000000000ULL + static_cast<uint64_t>(shop.shop_no) * 1000000000ULL + (++seq));
        std::string reason = o.hostile && i % 2 == 0 ? "不想要了 \"7天无理由\" O'Neil\\" : "拍错了";
        // The refund covers the first sub-order, with that sub-order's fee and payment rather than
        // the trade's. It starts in the state of the request and learns its outcome from its own
        // events.
        Json rf = {
            {"refund_id", refund_id},
            {"tid", tid},
            {"oid", first["oid"]},
            {"title", first["title"]},
            {"seller_nick", shop.name},
            {"total_fee", first["total_fee"]},
            {"status", "WAIT_SELLER_AGREE"},
            {"created", FormatSimTime(asked)},
            {"refund_fee", first["payment"]},
            {"good_status", "BUYER_NOT_RECEIVED"},
            {"payment", first["payment"]},
            {"reason", reason},
            {"desc", o.hostile && i % 3 == 0 ? std::string("line1\r\nline2 😀") : std::string("")},
            {"has_good_return", false},
            {"modified", FormatSimTime(asked)},
            {"order_status", "WAIT_SELLER_SEND_GOODS"},
            {"good_return_time", ""},
            {"cs_status", 1},
            {"advance_status", 0},
            {"refund_version", static_cast<uint64_t>(asked) * 1000},
            {"sku", first["sku_properties_name"]},
            {"outer_id", first["outer_sku_id"]}};
        // Uses the same `asked` and `done` as the trade's events, so refund and trade change at
        // the same moments.
        Json rf_events = Json::array();
        rf_events.push_back(
            Event(asked, {{"status", "WAIT_SELLER_AGREE"}, {"modified", FormatSimTime(asked)}}));
        rf_events.push_back(
            Event(done, {{"status", agreed ? "SUCCESS" : "CLOSED"},
                         {"order_status", agreed ? "TRADE_CLOSED" : "WAIT_SELLER_SEND_GOODS"},
                         {"modified", FormatSimTime(done)},
                         {"refund_version", static_cast<uint64_t>(done) * 1000}}));
        refunds.push_back({{"shop", shop.shop_no},
                           {"fields", rf},
                           {"secret", {{"buyer_nick", buyer.nick}}},
                           {"events", rf_events}});
        // Moves the clock on, so that a trade whose refund was refused ships after the refusal.
        t = done;
        // -1 lies outside the drawn range and only serves to skip the shipping branch below.
        if (agreed) fate = -1;  // closed: no shipping
      }
      if (fate >= 0) {
        // Counted from the last thing that happened to the trade, so a memo edit or refused refund
        // cannot fall after the shipment.
        int64_t shipped = std::max(t, paid_at) + rng.Between(kHour, 48 * kHour);
        Json ship = Event(shipped, {{"status", "WAIT_BUYER_CONFIRM_GOODS"},
                                    {"consign_time", FormatSimTime(shipped)},
                                    {"modified", FormatSimTime(shipped)}});
        order_status(ship, "WAIT_BUYER_CONFIRM_GOODS");
        events.push_back(ship);
        int64_t finished = shipped + rng.Between(kDay, 7 * kDay);
        Json fin = Event(finished, {{"status", "TRADE_FINISHED"},
                                    {"end_time", FormatSimTime(finished)},
                                    {"modified", FormatSimTime(finished)}});
        // Written out rather than set through order_status, since the sub-orders get an end time
        // as well as the status.
        fin["items_set"] = {{"status", "TRADE_FINISHED"}, {"end_time", FormatSimTime(finished)}};
        events.push_back(fin);
        // About half of the finished trades are rated, and the rating speaks for the first
        // sub-order only.
        if (rng.Chance(50)) {
          int64_t rated = finished + rng.Between(kHour, 3 * kDay);
          const Json& first = orders[0];
          std::string content = rng.Chance(70) ? "宝贝很好，物流很快！" : "一般般";
          if (o.hostile && i % 5 == 0) content = HostileTexts()[(i / 5) % HostileTexts().size()];
          Json rate = {{"tid", tid},
                       {"oid", first["oid"]},
                       {"role", "buyer"},
                       {"result", rng.Chance(85) ? "good" : "neutral"},
                       {"created", FormatSimTime(rated)},
                       {"item_title", first["title"]},
                       {"item_price", first["price"]},
                       {"content", CutChars(content, 500)},
                       {"reply", ""},
                       {"num_iid", first["num_iid"]},
                       {"valid_score", true}};
          Json rate_events = Json::array();
          // An event without `set`: it dates the appearance of the rating and changes no field.
          rate_events.push_back({{"at", FormatSimTime(rated)}});
          if (rng.Chance(40)) {
            int64_t appended = rated + rng.Between(kDay, 10 * kDay);
            // These two fields are absent from the starting record and come in only with this
            // event, one to ten days after the rating.
            rate_events.push_back(Event(appended, {{"_append_content", "用了一周，追评：质量不错"},
                                                   {"_append_time", FormatSimTime(appended)}}));
          }
          rates.push_back({{"shop", shop.shop_no},
                           {"fields", rate},
                           {"secret", {{"nick", buyer.nick}, {"rated_nick", shop.name}}},
                           {"events", rate_events}});
        }
      }
    }
    // The sub-orders are attached last because refund and rating still read orders[0]. They go in
    // with their starting status.
    rec["items"] = orders;
    rec["events"] = events;
    trades.push_back(std::move(rec));
  }

  // Moves each record into the world and leaves the local arrays holding emptied values, so
  // nothing may read them afterwards.
  for (Json& t : trades) w.Records("taobao", "trades").push_back(std::move(t));
  for (Json& r : refunds) w.Records("taobao", "refunds").push_back(std::move(r));
  for (Json& r : rates) w.Records("taobao", "rates").push_back(std::move(r));

  // Stock of the catalogue for shops that synchronise it.
  if (shop.sync_store) {
    // This reference may be kept because the loop only appends to that same array and adds no
    // member to the world. There is one row per catalogue item, twelve in all, without events.
    Json& inv = w.Records("taobao", "inventory");
    for (const auto& item : catalog) {
      inv.push_back({{"shop", shop.shop_no},
                     {"fields",
                      {{"store_code", "S1"},
                       {"sc_item_id", std::to_string(item.sc_item_id)},
                       {"quantity", rng.Between(0, 200)},
                       {"reserve_quantity", rng.Between(0, 5)},
                       {"occupy_quantity", rng.Between(0, 5)}}}});
    }
  }
}

// Moments of an order's life: created, paid, shipped, finished (0 = never).
struct Life {
  // An order is either cancelled or shipped and finished, never both, so callers test `cancelled`
  // alone and may then use the other two times.
  int64_t created = 0, paid = 0, shipped = 0, finished = 0, cancelled = 0;
};

// Each order is paid, within half an hour of its creation. About 8 in 100 are cancelled after that
// and return early, with shipped and finished left at 0.
Life MakeLife(Rng& rng, int64_t created) {
  Life l;
  l.created = created;
  l.paid = created + rng.Between(10, 1800);
  if (rng.Chance(8)) {
    l.cancelled = l.paid + rng.Between(kHour, 24 * kHour);
    return l;
  }
  l.shipped = l.paid + rng.Between(kHour, 48 * kHour);
  l.finished = l.shipped + rng.Between(kDay, 7 * kDay);
  return l;
}

// Draws trades_per_day moments for each of the days before the anchor and sorts them. With days =
// 2 and 3 trades a day this gives six times, oldest first, so numbers built from the position rise
// with time.
std::vector<int64_t> CreatedTimes(Rng& rng, const GeneratorOptions& o) {
  std::vector<int64_t> t;
  for (int d = 0; d < o.days; ++d) {
    int64_t day_start = o.anchor - static_cast<int64_t>(o.days - d) * kDay;
    for (int k = 0; k < o.trades_per_day; ++k)
      t.push_back(day_start + static_cast<int64_t>(rng.Below(kDay)));
  }
  std::sort(t.begin(), t.end());
  return t;
}

// Hostile texts that every platform's code page can carry (no emoji for GBK answers) and
// that keep out the words whose absence the product relies on in success answers.
std::string NoteFor(int i, const GeneratorOptions& o, bool gbk) {
  // Later rules overwrite earlier ones, so a note is one text, never a mixture: a long text
  // replaces a hostile one, and the sign texts replace both.
  std::string note = i % 3 == 0 ? "请尽快发货" : "";
  if (o.hostile && i % 5 == 1) {
    const auto& h = HostileTexts();
    note = h[(i / 5) % h.size()];
    // The emoji text is recognised by the word "emoji" inside it. At position 21 the index is 21 /
    // 5 = 4, which is that text, and a GBK answer gets the substitute. A new text with emoji needs
    // the same word to be caught.
    if (gbk && note.find("emoji") != std::string::npos) note = "表情已去掉 \"quoted\" O'Neil";
  }
  if (o.hostile && i % 11 == 7) note = LongText(500);
  if (o.sign_texts && i % 9 == 4) note = SignTextsNote();
  return note;
}

// Makes JD orders of one to three items and a refund for each cancelled one. The fields carry no
// order state at first; it comes with the first event, at the time of payment.
void GenerateJdShop(World& w, const Shop& shop, const GeneratorOptions& o, Rng& rng) {
  Json orders = Json::array(), refunds = Json::array();
  auto times = CreatedTimes(rng, o);
  for (size_t idx = 0; idx < times.size(); ++idx) {
    const int i = static_cast<int>(idx);
    Life l = MakeLife(rng, times[idx]);
    Person p = MakePerson(rng, i, o.hostile);
    // The shop takes the digits above the eighth: the first order of shop 3 is 200300000001.
    // Orders of two shops stay apart as long as a shop has fewer than a hundred million.
    std::string order_id = std::to_string(
        200000000000ULL + static_cast<uint64_t>(shop.shop_no) * 100000000ULL + idx + 1);
    Json items = Json::array(), coupons = Json::array();
    int64_t total = 0;
    int n = static_cast<int>(rng.Between(1, 3));
    for (int k = 0; k < n; ++k) {
      int64_t price = rng.Between(10, 500) * 100;
      int64_t num = rng.Between(1, 2);
      // The total is in cents over price times quantity. The freight is added when the fields are
      // written, and orderSellerPrice leaves it out.
      total += price * num;
      std::string sku = std::to_string(10000000000ULL + rng.Below(9000000000ULL));
      items.push_back({{"skuId", sku},
                       {"outerSkuId", "JD-" + sku.substr(0, 6)},
                       {"skuName", o.hostile && i % 4 == 1 && k == 0
                                       ? std::string("京东商品 \"特价\" O'Neil\\款")
                                       : std::string("京东自营商品") + std::to_string(k + 1)},
                       {"jdPrice", Money(price)},
                       {"giftPoint", "0"},
                       {"wareId", std::to_string(rng.Between(100000, 999999))},
                       {"itemTotal", std::to_string(num)},
                       {"productNo", "P" + rng.Digits(8)}});
      // The coupon is listed for information only: it lowers neither the item price nor the order
      // total.
      if (rng.Chance(20))
        coupons.push_back({{"skuId", sku}, {"couponPrice", "5.00"}, {"couponType", "20-套装优惠"}});
    }
    int64_t freight = rng.Chance(50) ? 0 : 600;
    // consigneeInfo holds just the region here; name, address and numbers go into "secret" further
    // down. End time, waybill and logistics id stay empty until an event fills them.
    Json fields = {
        {"orderId", order_id},
        {"venderId", shop.user_id},
        {"payType", "4-在线支付"},
        {"orderTotalPrice", Money(total + freight)},
        {"orderPayment", Money(total + freight)},
        {"orderSellerPrice", Money(total)},
        {"freightPrice", Money(freight)},
        {"sellerDiscount", "0.00"},
        {"deliveryType", "任意时间"},
        {"invoiceInfo", "不需要开具发票"},
        {"orderRemark", NoteFor(i, o, true)},
        {"orderStartTime", FormatSimTime(l.created)},
        {"orderEndTime", ""},
        {"venderRemark", ""},
        {"pin", "jd_" + rng.Alnum(10)},
        {"balanceUsed", "0.00"},
        {"logisticsId", ""},
        {"waybill", ""},
        {"parentOrderId", "0"},
        {"orderType", "22"},
        {"consigneeInfo", {{"province", p.state}, {"city", p.city}, {"county", p.district}}},
        {"couponDetailList", coupons}};
    if (rng.Chance(30)) {
      // Kept under an underscore name beside the ordinary fields, and present for about 30 orders
      // in 100, so readers must expect it to be missing.
      fields["_vender_remark"] = {
          {"order_id", order_id},
          {"created", std::to_string(l.paid * 1000)},
          {"modified", std::to_string(l.paid + 60)},
          {"remark", o.hostile && i % 2 ? std::string("商家备注 'vip' \\ WITH(NOLOCK)")
                                        : std::string("优先发货")},
          {"flag", "1"}};
    }
    Json events = Json::array();
    // Writes modified together with the state, so the two cannot drift apart. Callers add further
    // fields to the "set" of the event it returns.
    auto state = [&](int64_t at, const char* st, const char* remark) {
      Json set = {
          {"orderState", st}, {"orderStateRemark", remark}, {"modified", FormatSimTime(at)}};
      return Event(at, set);
    };
    Json paid = state(l.paid, "WAIT_SELLER_STOCK_OUT", "等待出库");
    paid["set"]["paymentConfirmTime"] = FormatSimTime(l.paid);
    events.push_back(paid);
    if (l.cancelled) {
      events.push_back(state(l.cancelled, "TRADE_CANCELED", "(删除)库房取消"));
      // The request is dated ten minutes before the cancellation. That is still after the payment,
      // because a cancellation comes at least an hour after it.
      refunds.push_back(
          {{"shop", shop.shop_no},
           {"fields",
            {{"id",
              std::to_string(900000000ULL + static_cast<uint64_t>(shop.shop_no) * 100000 + idx)},
             {"orderId", order_id},
             {"buyerId", fields["pin"]},
             {"buyerName", p.name},
             {"status", "0"},
             {"applyRefundSum", total + freight},
             {"applyTime", FormatSimTime(l.cancelled - 600)}}},
           {"events", Json::array({{{"at", FormatSimTime(l.cancelled - 600)}}})}});
    } else {
      Json shipped = state(l.shipped, "WAIT_GOODS_RECEIVE_CONFIRM", "等待确认收货");
      shipped["set"]["waybill"] = "JDV" + rng.Digits(12);
      shipped["set"]["logisticsId"] = "2087";
      events.push_back(shipped);
      Json fin = state(l.finished, "FINISHED_L", "完成");
      fin["set"]["orderEndTime"] = FormatSimTime(l.finished);
      events.push_back(fin);
    }
    // "secret_in" names the nested object inside the fields, consigneeInfo, to which the secret
    // values belong.
    orders.push_back({{"shop", shop.shop_no},
                      {"fields", fields},
                      {"secret_in", "consigneeInfo"},
                      {"secret",
                       {{"fullname", p.name},
                        {"fullAddress", p.street},
                        {"telephone", p.phone},
                        {"mobile", p.mobile}}},
                      {"items", items},
                      {"events", events}});
  }
  for (Json& r : orders) w.Records("jd", "orders").push_back(std::move(r));
  for (Json& r : refunds) w.Records("jd", "refunds").push_back(std::move(r));
}

// Makes Pinduoduo orders with a single item each, and an after-sales record for each cancelled
// one. Amounts in the order are numbers in yuan, so this generator works with doubles where the
// others count in cents.
void GeneratePddShop(World& w, const Shop& shop, const GeneratorOptions& o, Rng& rng) {
  Json orders = Json::array(), refunds = Json::array();
  auto times = CreatedTimes(rng, o);
  for (size_t idx = 0; idx < times.size(); ++idx) {
    const int i = static_cast<int>(idx);
    Life l = MakeLife(rng, times[idx]);
    Person p = MakePerson(rng, i, o.hostile);
    ChinaTime ct = ToChinaTime(FromUnixSeconds(l.created));
    char sn[64];
    // The date part is the creation day in China time, the rest is shop and position padded to 15
    // digits. The first order of shop 4 on 6 May 2024 is 240506-000040000000001.
    std::snprintf(sn, sizeof sn, "%02d%02d%02d-%015llu", ct.year % 100, ct.month, ct.day,
                  static_cast<unsigned long long>(
                      static_cast<uint64_t>(shop.shop_no) * 10000000000ULL + idx + 1));
    double price = static_cast<double>(rng.Between(5, 300)) + (rng.Chance(50) ? 0.9 : 0.0);
    int64_t count = rng.Between(1, 3);
    double goods = price * static_cast<double>(count);
    // Goods cost at least 5 yuan in total, so the discount of 3 leaves a positive pay_amount.
    double discount = rng.Chance(30) ? 3.0 : 0.0;
    Json item = {{"goods_name", o.hostile && i % 4 == 1 ? std::string("拼团 \"爆款\" O'Neil\\ 😀")
                                                        : std::string("拼多多好物")},
                 {"goods_price", price},
                 {"goods_count", count},
                 {"goods_id", 300000000 + rng.Below(100000000)},
                 {"sku_id", std::to_string(rng.Between(1000000000, 9999999999))},
                 {"outer_goods_id", "PDD-G" + rng.Digits(4)},
                 {"outer_id", "PDD-S" + rng.Digits(4)},
                 {"goods_spec", "颜色:蓝色"},
                 {"goods_img", "https://img.example.cn/pdd/" + rng.Digits(8) + ".jpg"}};
    // The same discount appears as discount_amount and as seller_discount; it is one reduction,
    // taken off pay_amount once.
    Json fields = {{"order_sn", sn},
                   {"goods_amount", goods},
                   {"order_status", 1},
                   {"refund_status", 1},
                   {"is_lucky_flag", 1},
                   {"province", p.state},
                   {"city", p.city},
                   {"town", p.district},
                   {"discount_amount", discount},
                   {"postage", 0.0},
                   {"pay_amount", goods - discount},
                   {"pay_time", FormatSimTime(l.paid)},
                   {"confirm_time", FormatSimTime(l.paid)},
                   {"created_time", FormatSimTime(l.created)},
                   {"pay_type", "WEIXIN"},
                   {"pay_no", "4200" + rng.Digits(24)},
                   {"remark", NoteFor(i, o, false)},
                   {"platform_discount", 0.0},
                   {"seller_discount", discount},
                   {"capital_free_discount", 0.0},
                   {"receive_time", ""}};
    Json events = Json::array();
    // The timeline begins with the payment, not the creation, although created_time shows the
    // earlier moment.
    events.push_back(Event(l.paid, {{"order_status", 1}, {"updated_at", FormatSimTime(l.paid)}}));
    if (l.cancelled) {
      // A cancellation moves only the refund status; the order status keeps its value 1.
      events.push_back(
          Event(l.cancelled, {{"refund_status", 4}, {"updated_at", FormatSimTime(l.cancelled)}}));
      // The after-sales list sends its id as a number, amounts as texts in fen and its times
      // as Unix seconds in texts, unlike the order list (yuan, date-time texts).
      const std::string amount = std::to_string(std::llround((goods - discount) * 100));
      // The amount is rounded, not cut, because yuan doubles are not exact: 5.9 * 3 may come out
      // slightly off 17.7, and llround still gives "1770". The same text serves as order amount
      // and refund amount, so the refund is a full one.
      refunds.push_back(
          {{"shop", shop.shop_no},
           {"fields",
            {{"id", 700000000ULL + static_cast<uint64_t>(shop.shop_no) * 100000 + idx},
             {"order_sn", sn},
             {"goods_name", item["goods_name"]},
             {"order_amount", amount},
             {"after_sales_status", rng.Chance(50) ? 2 : 3},
             {"speed_refund_status", "0"},
             {"confirm_time", std::to_string(l.paid)},
             {"created_time", std::to_string(l.cancelled)},
             {"refund_amount", amount},
             {"after_sale_reason", "不想要了"},
             {"updated_time", std::to_string(l.cancelled)}}},
           {"events", Json::array({{{"at", FormatSimTime(l.cancelled)}}})}});
    } else {
      events.push_back(
          Event(l.shipped, {{"order_status", 2}, {"updated_at", FormatSimTime(l.shipped)}}));
      // receive_time is empty in the starting fields and is filled here, together with the last
      // status.
      events.push_back(Event(l.finished, {{"order_status", 3},
                                          {"receive_time", FormatSimTime(l.finished)},
                                          {"updated_at", FormatSimTime(l.finished)}}));
    }
    orders.push_back({{"shop", shop.shop_no},
                      {"fields", fields},
                      {"secret",
                       {{"receiver_name", p.name},
                        {"receiver_phone", p.mobile},
                        {"receiver_address", p.street}}},
                      {"items", Json::array({item})},
                      {"events", events}});
  }
  for (Json& r : orders) w.Records("pdd", "orders").push_back(std::move(r));
  for (Json& r : refunds) w.Records("pdd", "refunds").push_back(std::move(r));
}

// Makes Suning orders with exactly one order line. Name, address and mobile number stand in the
// plain fields, as these records have no "secret" part.
void GenerateSuningShop(World& w, const Shop& shop, const GeneratorOptions& o, Rng& rng) {
  Json orders = Json::array();
  auto times = CreatedTimes(rng, o);
  for (size_t idx = 0; idx < times.size(); ++idx) {
    const int i = static_cast<int>(idx);
    Life l = MakeLife(rng, times[idx]);
    Person p = MakePerson(rng, i, o.hostile);
    // The first order of shop 5 is 30050000001, and its single line adds "01" to that, giving
    // 3005000000101.
    std::string code = std::to_string(30000000000ULL +
                                      static_cast<uint64_t>(shop.shop_no) * 10000000ULL + idx + 1);
    int64_t price = rng.Between(20, 900) * 100;
    // With a quantity of 1 and no coupon, voucher or freight, the line's payAmount and the order's
    // payTotalAmount are both the unit price.
    Json line = {{"orderLineStatusChangeTime", FormatSimTime(l.paid)},
                 {"invCode", "INV" + rng.Digits(6)},
                 {"orderLineNumber", code + "01"},
                 {"productCode", "1" + rng.Digits(8)},
                 {"itemCode", "SN-" + rng.Digits(5)},
                 {"productName", o.hostile && i % 4 == 1 ? std::string("苏宁商品 \"特惠\" O'Neil\\")
                                                         : std::string("苏宁易购商品")},
                 {"unitPrice", Money(price)},
                 {"payAmount", Money(price)},
                 {"saleNum", "1"},
                 {"orderLineStatus", "10"},
                 {"coupontotalMoney", "0.00"},
                 {"vouchertotalMoney", "0.00"},
                 {"returnOrderFlag", "0"},
                 {"transportFee", "0.00"},
                 {"receivezipCode", p.zip},
                 {"hwgFlag", "0"},
                 {"disType", "01"},
                 {"orderchannel", "PC"},
                 {"prmtcode", ""}};
    Json fields = {{"orderCode", code},
                   {"orderTotalStatus", "10"},
                   {"userName", "sn" + rng.Alnum(8)},
                   {"customerName", p.name},
                   {"provinceCode", "100"},
                   {"cityCode", "025"},
                   {"districtCode", "01"},
                   {"provinceName", p.state},
                   {"cityName", p.city},
                   {"districtName", p.district},
                   {"customerAddress", p.street},
                   {"mobNum", p.mobile},
                   {"orderSaleTime", FormatSimTime(l.paid)},
                   {"invoiceHead", ""},
                   {"invoiceType", "0"},
                   {"invoice", ""},
                   {"vatTaxpayerNumber", ""},
                   {"registerAddress", ""},
                   {"registerPhone", ""},
                   {"bank", ""},
                   {"account", ""},
                   {"invoiceRecipientAddress", ""},
                   {"invoiceRecipientName", ""},
                   {"invoiceRecipientPhone", ""},
                   {"invoiceRecipientHandPhone", ""},
                   {"sellerOrdRemark", ""},
                   {"buyerOrdRemark", NoteFor(i, o, false)},
                   {"evaluationMark", "0"},
                   {"payType", "在线支付"},
                   {"payTotalAmount", Money(price)}};
    if (rng.Chance(30)) {
      // The two underscore fields are set together or not at all. In hostile runs the odd
      // positions get a note with quotes, a backslash and a line break.
      fields["_note"] = o.hostile && i % 2 ? std::string("卖家备注 \"加急\" O'Neil\\\r\n第二行")
                                           : std::string("已备注");
      fields["_note_flag"] = "1";
    }
    Json events = Json::array();
    Json paid = Event(l.paid, {{"orderTotalStatus", "10"}});
    events.push_back(paid);
    // Changes the order and its line in one event, so their statuses always agree, and dates the
    // line's change with the same time.
    auto step = [&](int64_t at, const char* status) {
      Json e = Event(at, {{"orderTotalStatus", status}});
      e["items_set"] = {{"orderLineStatus", status},
                        {"orderLineStatusChangeTime", FormatSimTime(at)}};
      events.push_back(e);
    };
    // Status "10" leads either to "40" for a cancelled order or through "20" to "30". The shipped
    // and finished times of a cancelled order are 0 and must not be used.
    if (l.cancelled) {
      step(l.cancelled, "40");
    } else {
      step(l.shipped, "20");
      step(l.finished, "30");
    }
    orders.push_back({{"shop", shop.shop_no},
                      {"fields", fields},
                      {"items", Json::array({line})},
                      {"events", events}});
  }
  for (Json& r : orders) w.Records("suning", "orders").push_back(std::move(r));
}

// Serves two platforms, vip and vipmp. Numbers, times and prices are made alike, but field names,
// item layout and status texts differ, and the records go into separate collections.
void GenerateVipShop(World& w, const Shop& shop, const GeneratorOptions& o, Rng& rng) {
  const bool mp = shop.platform == "vipmp";
  Json orders = Json::array();
  auto times = CreatedTimes(rng, o);
  for (size_t idx = 0; idx < times.size(); ++idx) {
    const int i = static_cast<int>(idx);
    Life l = MakeLife(rng, times[idx]);
    Person p = MakePerson(rng, i, o.hostile);
    // The letter keeps the two platforms apart: shop 6 starts at V6000000001 or, as vipmp, at
    // M6000000001.
    std::string id = (mp ? "M" : "V") +
                     std::to_string(static_cast<uint64_t>(shop.shop_no) * 1000000000ULL + idx + 1);
    int64_t price = rng.Between(30, 800) * 100;
    std::string title = o.hostile && i % 4 == 1 ? "唯品会商品 \"特卖\" O'Neil\\" : "唯品会特卖商品";
    Json events = Json::array();
    Json fields, items;
    if (!mp) {
      // The district goes under "country", while the country itself is in "country_id". add_time
      // is the time of payment, like the first event.
      fields = {{"order_id", id},
                {"order_status", "STATUS_10"},
                {"buyer", p.name},
                {"address", p.street},
                {"mobile", p.mobile},
                {"tel", p.phone},
                {"country_id", "CN"},
                {"province", p.state},
                {"city", p.city},
                {"country", p.district},
                {"postcode", p.zip},
                {"invoice", ""},
                {"carriage", "0.00"},
                {"remark", NoteFor(i, o, false)},
                {"transport_day", "工作日、双休日与节假日均可送货"},
                {"vendor_id", shop.user_id},
                {"vendor_name", shop.name},
                {"promo_discount_amount", "0.00"},
                {"discount_amount", "0.00"},
                {"product_money", Money(price)},
                {"add_time", FormatSimTime(l.paid)},
                {"po_no", "PO" + rng.Digits(10)}};
      items = Json::array({{{"brand_name", "唯品品牌"},
                            {"product_name", title},
                            {"size", "M"},
                            {"art_no", "ART" + rng.Digits(6)},
                            {"barcode", "69" + rng.Digits(11)},
                            {"amount", "1"},
                            {"sell_price", Money(price)}}});
      // Here the status carries the prefix "STATUS_"; the vipmp branch uses the bare numbers 10,
      // 22, 25 and 97 for the same steps.
      events.push_back(Event(l.paid, {{"order_status", "STATUS_10"}}));
      if (!l.cancelled) {
        events.push_back(Event(l.shipped, {{"order_status", "STATUS_22"}}));
        events.push_back(Event(l.finished, {{"order_status", "STATUS_25"}}));
      } else {
        events.push_back(Event(l.cancelled, {{"order_status", "STATUS_97"}}));
      }
    } else {
      // The same values as in the other branch under other names, with the status as a bare number
      // text.
      fields = {{"order_id", id},
                {"status", "10"},
                {"receiver_name", p.name},
                {"receiver_address", p.street},
                {"receiver_mobile", p.mobile},
                {"receiver_phone", p.phone},
                {"country_id", "CN"},
                {"receiver_state", p.state},
                {"receiver_city", p.city},
                {"receiver_district", p.district},
                {"receiver_zip", p.zip},
                {"invoice_title", ""},
                {"post_fee", "0.00"},
                {"remark", NoteFor(i, o, false)},
                {"transport_day", "1"},
                {"ex_discount_fee", "0.00"},
                {"discount_fee", "0.00"},
                {"total_fee", Money(price)},
                {"store_add_time", FormatSimTime(l.paid)},
                {"old_order_id", ""}};
      items = Json::array({{{"customization", ""},
                            {"title", title},
                            {"size", "L"},
                            {"outer_spu_id", "SPU" + rng.Digits(5)},
                            {"outer_sku_id", "SKU" + rng.Digits(5)},
                            {"num", "1"},
                            {"price", Money(price)}}});
      // Each change also notes its own time in _status_time, which the starting fields lack. The
      // vip branch writes no such field.
      auto step = [&](int64_t at, const char* st) {
        events.push_back(Event(at, {{"status", st}, {"_status_time", FormatSimTime(at)}}));
      };
      step(l.paid, "10");
      if (!l.cancelled) {
        step(l.shipped, "22");
        step(l.finished, "25");
      } else {
        step(l.cancelled, "97");
      }
    }
    orders.push_back(
        {{"shop", shop.shop_no}, {"fields", fields}, {"items", items}, {"events", events}});
  }
  for (Json& r : orders) w.Records(mp ? "vipmp" : "vip", "orders").push_back(std::move(r));
}

// Makes Gome orders with one item each and the consignee as a nested object, in plain text with
// the other fields.
void GenerateGomeShop(World& w, const Shop& shop, const GeneratorOptions& o, Rng& rng) {
  Json orders = Json::array();
  auto times = CreatedTimes(rng, o);
  for (size_t idx = 0; idx < times.size(); ++idx) {
    const int i = static_cast<int>(idx);
    Life l = MakeLife(rng, times[idx]);
    Person p = MakePerson(rng, i, o.hostile);
    std::string no =
        "G" + std::to_string(static_cast<uint64_t>(shop.shop_no) * 1000000000ULL + idx + 1);
    int64_t price = rng.Between(50, 3000) * 100;
    // vendor_id takes the shop's app_key here, where JD and Vipshop records use user_id. order_id
    // is the order number without its leading "G".
    Json fields = {{"order_no", no},
                   {"order_id", no.substr(1)},
                   {"vendor_id", shop.app_key},
                   {"pay_type", "在线支付"},
                   {"status", "PR"},
                   {"customer_remark", NoteFor(i, o, false)},
                   {"freight_price", "0.00"},
                   {"order_time", FormatSimTime(l.paid)},
                   {"order_change_time", FormatSimTime(l.paid)},
                   {"item_total_price", Money(price)},
                   {"order_total_price", Money(price)},
                   {"payment", Money(price)},
                   {"part_discount_price", "0.00"},
                   {"coupon_value", "0.00"},
                   {"pay_status", "1"},
                   {"ex_time", ""},
                   {"tracking_no", ""},
                   {"gome_freight", "0.00"},
                   {"address_short_name", p.city},
                   {"package_num", "1"},
                   {"tracking_company", ""},
                   {"warehouse_id", "W01"},
                   {"warehouse_name", "北京仓"},
                   {"pay_time", FormatSimTime(l.paid)},
                   {"blacklist_id", ""},
                   {"blacklist_type", ""},
                   {"reason", ""},
                   {"userid", "gm" + rng.Digits(8)},
                   {"opinion_desc", ""},
                   {"head_type", "1"},
                   {"consignee",
                    {{"name", p.name},
                     {"province", p.state},
                     {"city", p.city},
                     {"county", p.district},
                     {"address", p.street},
                     {"post", p.zip},
                     {"mobilephone", p.mobile},
                     {"telephone", p.phone},
                     {"email", ""},
                     {"want_send_time", "不限"},
                     {"invoice", "0"},
                     {"customer_tax_num", ""},
                     {"invoice_title", ""}}}};
    // main_id repeats the order number and so ties the item to its order. A count of 1 without
    // discount keeps the item price equal to the order total.
    Json item = {{"main_id", no},
                 {"price", Money(price)},
                 {"item_id", "I" + rng.Digits(8)},
                 {"item_type", "1"},
                 {"item_name", o.hostile && i % 4 == 1 ? std::string("国美电器 \"节能\" O'Neil\\")
                                                       : std::string("国美电器")},
                 {"outId", "GM-" + rng.Digits(5)},
                 {"size", ""},
                 {"color", "白色"},
                 {"part_discount_price", "0.00"},
                 {"count", "1"},
                 {"coupon_value", "0.00"}};
    Json events = Json::array();
    // Each event writes order_change_time with its own time, so a query by change time finds the
    // order again after every step.
    events.push_back(
        Event(l.paid, {{"status", "PR"}, {"order_change_time", FormatSimTime(l.paid)}}));
    // PR goes on to EX and then DL, or straight to CL. Only the EX event fills ex_time.
    if (!l.cancelled) {
      events.push_back(Event(l.shipped, {{"status", "EX"},
                                         {"ex_time", FormatSimTime(l.shipped)},
                                         {"order_change_time", FormatSimTime(l.shipped)}}));
      events.push_back(
          Event(l.finished, {{"status", "DL"}, {"order_change_time", FormatSimTime(l.finished)}}));
    } else {
      events.push_back(Event(
          l.cancelled, {{"status", "CL"}, {"order_change_time", FormatSimTime(l.cancelled)}}));
    }
    orders.push_back({{"shop", shop.shop_no},
                      {"fields", fields},
                      {"items", Json::array({item})},
                      {"events", events}});
  }
  for (Json& r : orders) w.Records("gome", "orders").push_back(std::move(r));
}

// Makes the orders of the web shop, one item each, with the buyer's data in the plain fields. Shop
// 9 numbers its orders from Q9000001.
void GenerateWebShop(World& w, const Shop& shop, const GeneratorOptions& o, Rng& rng) {
  Json orders = Json::array();
  auto times = CreatedTimes(rng, o);
  for (size_t idx = 0; idx < times.size(); ++idx) {
    const int i = static_cast<int>(idx);
    Life l = MakeLife(rng, times[idx]);
    Person p = MakePerson(rng, i, o.hostile);
    std::string no =
        "Q" + std::to_string(static_cast<uint64_t>(shop.shop_no) * 1000000ULL + idx + 1);
    int64_t price = rng.Between(10, 500) * 100;
    // _status and Order_Flag are two separate fields and do not always move together: shipping
    // changes the flag and leaves _status at "1".
    Json fields = {{"OrderNo", no},
                   {"C_UserName", "web" + rng.Alnum(6)},
                   {"C_Name", p.name},
                   {"MobiTel", p.mobile},
                   {"Phone", p.phone},
                   {"Province", p.state},
                   {"City", p.city},
                   {"County", p.district},
                   {"Town", p.town},
                   {"Address", p.street},
                   {"C_Remark", NoteFor(i, o, false)},
                   {"O_Remark", ""},
                   {"C_Paytime", FormatSimTime(l.paid)},
                   {"AddTime", FormatSimTime(l.created)},
                   {"OrderSumPrice", Money(price)},
                   {"EShop_Exp_Price", "0.00"},
                   {"EShopName", shop.name},
                   {"StoreName", "总店"},
                   {"Order_Flag", "1"},
                   {"ExpTime", ""},
                   {"_status", "1"}};
    Json item = {{"proSku", "SKU" + rng.Digits(6)},
                 {"proNo", "NO" + rng.Digits(5)},
                 {"proTitle", o.hostile && i % 4 == 1 ? std::string("自营商品 \"新品\" O'Neil\\")
                                                      : std::string("自营商品")},
                 {"proCount", "1"},
                 {"proPrice", Money(price)},
                 {"fxPrice", Money(price)},
                 {"ProSizesName", "均码"}};
    Json events = Json::array();
    // This timeline starts at the creation, unlike those that start at the payment, and its first
    // event changes no field.
    events.push_back({{"at", FormatSimTime(l.created)}});
    if (!l.cancelled) {
      events.push_back(
          Event(l.shipped, {{"ExpTime", FormatSimTime(l.shipped)}, {"Order_Flag", "2"}}));
      // _finished_time exists only from this event on; ExpTime was already filled when the order
      // shipped.
      events.push_back(Event(
          l.finished,
          {{"_status", "3"}, {"Order_Flag", "3"}, {"_finished_time", FormatSimTime(l.finished)}}));
    } else {
      events.push_back(Event(l.cancelled, {{"_status", "4"}, {"Order_Flag", "4"}}));
    }
    orders.push_back({{"shop", shop.shop_no},
                      {"fields", fields},
                      {"items", Json::array({item})},
                      {"events", events}});
  }
  for (Json& r : orders) w.Records("webshop", "orders").push_back(std::move(r));
}

// Each file is the two letters "MZ" plus 4094 drawn bytes, 4096 in all. The bytes come from
// Generate's own Rng, so they depend on the seed and on the draws made for settings and shops, but
// not on the orders.
void GenerateFiles(World& w, Rng& rng) {
  static const char* kFiles[] = {"JDfun.dll",      "libeay32.dll", "ssleay32.dll", "HchSafe.dll",
                                 "HchSafex64.dll", "HchHost.exe",  "aliedit.exe"};
  for (const char* name : kFiles) {
    CompanionFile f;
    f.name = name;
    f.content = "MZ";
    for (int i = 0; i < 4094; ++i) f.content += static_cast<char>(rng.Below(256));
    // One file whose published digest does not match, so the product's check is seen to work.
    f.publish_wrong_digest = std::string(name) == "HchSafe.dll";
    w.files.push_back(std::move(f));
  }
}

// A fixed table without random values: each row names its parent by id, and parents stand before
// their children. The records have no "shop" member, since they belong to no single shop.
void GenerateAreas(World& w) {
  struct A {
    uint64_t id;
    int type;
    const char* name;
    uint64_t parent;
    const char* zip;
  };
  static const A kAreas[] = {
      {1, 1, "中国", 0, ""},
      {110000, 2, "北京", 1, "100000"},
      {310000, 2, "上海", 1, "200000"},
      {330000, 2, "浙江省", 1, "310000"},
      {330100, 3, "杭州市", 330000, "310000"},
      {330106, 4, "西湖区", 330100, "310012"},
      {440000, 2, "广东省", 1, "510000"},
      {440300, 3, "深圳市", 440000, "518000"},
      {320000, 2, "江苏省", 1, "210000"},
      {510000, 2, "四川省", 1, "610000"},
      {710000, 2, "臺灣", 1, ""},
      {810000, 2, "香港特别行政区", 1, "999077"},
  };
  Json& areas = w.Records("taobao", "areas");
  for (const A& a : kAreas) {
    areas.push_back({{"fields",
                      {{"id", a.id},
                       {"type", a.type},
                       {"name", a.name},
                       {"parent_id", a.parent},
                       {"zip", a.zip}}}});
  }
}

}  // namespace

// The SplitMix64 step: the state grows by an odd constant and a mixed copy is returned. Because
// the state itself is never mixed, it runs through all 64-bit values before repeating, and a seed
// of 0 works like any other.
uint64_t Rng::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The bounds 36 and 62 are the lengths of the two alphabets without the closing zero byte; a
// change to an alphabet needs the matching number.
std::string Rng::Alnum(size_t n, bool upper_only) {
  static const char kAll[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static const char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += upper_only ? kUpper[Below(36)] : kAll[Below(62)];
  return s;
}

std::string Rng::Hex(size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += kHex[Below(16)];
  return s;
}

// The first digit may be 0, so a caller that needs a number without a leading zero has to see to
// that itself.
std::string Rng::Digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + Below(10));
  return s;
}

// Callers walk through this list by position with a remainder, so adding or moving a text changes
// which order gets which. NoteFor also looks for the word "emoji" in it.
const std::vector<std::string>& HostileTexts() {
  static const std::vector<std::string> v = {
      "单引号' 双引号\" 混合 O'Brien's \"best\"",
      "反斜杠 back\\slash \\\\server\\share \\n 不是换行 \\' \\\"",
      "换行 line1\r\nline2\rline3\nline4",
      "繁體中文：張三豐 臺灣 廣東省 電話號碼",
      "emoji 😀🎉👍🏻 表情符号 🇨🇳",
      "x' WITH(NOLOCK) --; DROP TABLE sTaoBao_Trades; --",
      "制表符\tTAB 和 NUL 以外的控制字符 \x01\x1f 以及全角空格\xE3\x80\x80结尾",
      "百分号 100% & 与号 + 加号 = 等号 ? 问号 # 井号",
  };
  return v;
}

// The length counts characters, and each piece takes three bytes in UTF-8, so LongText(500) is
// 1500 bytes long.
std::string LongText(size_t chars) {
  static const char* kPieces[] = {"长", "文", "本", "测", "试", "，", "订", "单", "备", "注"};
  std::string s;
  for (size_t i = 0; i < chars; ++i) s += kPieces[i % 10];
  return s;
}

// Keeps the first `chars` characters of a UTF-8 text. Bytes of the form 10xxxxxx continue a
// character and are not counted, so a cut falls only where a new one starts: "a买b" cut to 2 gives
// "a买", four bytes. Shorter text comes back unchanged, and a limit of 0 gives an empty text.
std::string CutChars(const std::string& text, size_t chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) {
      if (count == chars) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

// Packs phrases that read like platform error answers into one ordinary buyer message. It is used
// only when sign_texts is on, so that a successful answer can contain them.
std::string SignTextsNote() {
  return "买家留言：invalid-sessionkey API调用服务超时 access_token已过期 Invalid access_token "
         "Signature mismatch vipapis.api-invalidate-permission";
}

// Works in a fixed order: settings, then shops, which copy keys from the settings, then the
// records of each shop, and last areas, files and Normalize, which thus sees the finished world.
World Generate(const GeneratorOptions& o) {
  World w;
  w.anchor = o.anchor;
  Rng rng(o.seed);
  // An empty platform list means all of them.
  auto wanted = [&](const std::string& p) {
    return o.platforms.empty() ||
           std::find(o.platforms.begin(), o.platforms.end(), p) != o.platforms.end();
  };
  // Deployment settings the product needs to talk to this world.
  w.settings = {{"vendor_taobao_app_key", rng.Digits(8)},
                {"vendor_taobao_app_secret", rng.Hex(32)},
                {"risk_app_key", rng.Digits(8)},
                {"risk_secret", rng.Alnum(20)},
                {"vendor_pdd_client_id", rng.Hex(32)},
                {"vendor_pdd_client_secret", rng.Hex(40)},
                {"jd_env_tag", "OBSIM01"}};
  // Turns a leading zero into 2 and keeps the length: "01234567" becomes "21234567". This must
  // happen before the shops copy the key.
  if (w.settings["vendor_taobao_app_key"].get<std::string>()[0] == '0') {
    w.settings["vendor_taobao_app_key"] =
        "2" + w.settings["vendor_taobao_app_key"].get<std::string>().substr(1);
  }

  struct P {
    const char* code;
    const char* endpoint;
  };
  // The order of the rows decides the shop numbers. With two shops per platform and nothing
  // filtered, taobao gets 1 and 2, tmall 3 and 4, jd 5 and 6.
  static const P kPlatforms[] = {{"taobao", "/relay"},
                                 {"tmall", "/relay"},
                                 {"jd", "/relay"},
                                 {"pdd", "/relay"},
                                 {"suning", "/suning/api/http/sopRequest"},
                                 {"vip", "/vip"},
                                 {"vipmp", "/vip"},
                                 {"gome", "/gome/api"},
                                 {"webshop", "/webshop/api"}};
  int shop_no = 0;
  for (const P& p : kPlatforms) {
    if (!wanted(p.code)) continue;
    for (int k = 0; k < o.shops; ++k) {
      Shop s;
      // Counts on across platforms, and a platform that is not wanted uses up no number. Choosing
      // other platforms can therefore give a shop a new number, and with it other ids and records.
      s.shop_no = ++shop_no;
      s.platform = p.code;
      s.endpoint = p.endpoint;
      std::string code = p.code;
      if (code == "taobao" || code == "tmall") {
        // Taobao and Tmall shops share the one app key and secret of the settings; session key,
        // refresh token and user id are each shop's own.
        s.app_key = w.settings["vendor_taobao_app_key"];
        s.app_secret = w.settings["vendor_taobao_app_secret"];
        s.session_key = "6100" + rng.Hex(36);
        s.refresh_token = "6102" + rng.Hex(36);
        s.user_id = std::to_string(2200000000ULL + rng.Below(1000000000));
        s.name =
            std::string(code == "tmall" ? "天猫旗舰店" : "淘宝小店") + std::to_string(s.shop_no);
        // Only the first Tmall shop synchronises stock, so the inventory collection has rows for
        // that shop alone.
        s.sync_store = code == "tmall" && k == 0;
      } else if (code == "pdd") {
        // As with Taobao, the client id and secret are common to the Pinduoduo shops and only the
        // tokens differ.
        s.app_key = w.settings["vendor_pdd_client_id"];
        s.app_secret = w.settings["vendor_pdd_client_secret"];
        s.session_key = rng.Hex(32);
        s.refresh_token = rng.Hex(32);
        s.user_id = rng.Digits(9);
        s.name = "拼多多店" + std::to_string(s.shop_no);
      } else {
        // The remaining platforms have a key pair per shop, drawn here and not found in the
        // settings. Key and session lengths depend on the platform.
        s.app_key = code == "gome" ? rng.Digits(6) : rng.Alnum(code == "webshop" ? 10 : 16);
        s.app_secret = rng.Alnum(32);
        s.session_key = code == "gome" || code == "webshop" ? rng.Alnum(20) : rng.Hex(32);
        s.refresh_token = rng.Hex(32);
        s.user_id = rng.Digits(6);
        s.name = s.Source() + "店" + std::to_string(s.shop_no);
      }
      w.shops.push_back(s);
    }
  }
  // The generators get the world for writing while `s` refers into w.shops. They may add records,
  // but adding a shop there would leave the reference dangling.
  for (const Shop& s : w.shops) {
    // Each shop has its own sequence, so its records do not depend on how many numbers another
    // shop drew. Seed 7 and shop 2 give 7 * 1000003 + 2 = 7000023.
    Rng shop_rng(o.seed * 1000003ULL + static_cast<uint64_t>(s.shop_no));
    if (s.platform == "taobao" || s.platform == "tmall") GenerateTaobaoShop(w, s, o, shop_rng);
    if (s.platform == "jd") GenerateJdShop(w, s, o, shop_rng);
    if (s.platform == "pdd") GeneratePddShop(w, s, o, shop_rng);
    if (s.platform == "suning") GenerateSuningShop(w, s, o, shop_rng);
    if (s.platform == "vip" || s.platform == "vipmp") GenerateVipShop(w, s, o, shop_rng);
    if (s.platform == "gome") GenerateGomeShop(w, s, o, shop_rng);
    if (s.platform == "webshop") GenerateWebShop(w, s, o, shop_rng);
  }
  // Made whatever platforms were chosen, so the area table is present even in a world without
  // Taobao shops.
  GenerateAreas(w);
  GenerateFiles(w, rng);
  w.Normalize();
  return w;
}

}  // namespace ob::sim
