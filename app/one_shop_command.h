// What the commands that work on one shop outside the downloads (areas, stock) share: the
// shop looked up and loaded as a download loads it, and a context with the real transport,
// the activity log on standard output and in the daily log file. Header-only, like
// command_env.h; no window parts, so the headless program builds it too.
#pragma once

#include <QCoreApplication>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "app/command_env.h"
#include "db/shop_registry.h"
#include "download/activity_log.h"
#include "download/context_factory.h"
#include "download/waiter.h"
#include "transport/qt_http_client.h"

namespace ob::app {

// Everything a one-shop command runs on; build it with OpenOneShop.
struct OneShop {
  CommandEnv env;
  std::unique_ptr<db::TConnectionPools> pool;
  std::unique_ptr<db::PooledDatabase> database;
  std::unique_ptr<db::ShopRegistry> registry;
  db::ResultSet shops;
  size_t row = 0;
  SystemClock clock;
  std::unique_ptr<FileActivityLog> log;
  std::unique_ptr<SleepWaiter> waiter;
  std::unique_ptr<QCoreApplication> qt;
  std::unique_ptr<transport::QtHttpClient> http;
  std::unique_ptr<DownloadContext> ctx;  // holds the shop
};

// Opens the configuration, the database and shop `shop_no`, checks that it is a shop of
// one of `sources` and authorised, and builds the context. nullptr with the reason printed.
inline std::unique_ptr<OneShop> OpenOneShop(const Args& args, int64_t shop_no,
                                            std::initializer_list<db::PlatformSource> sources) {
  auto env = OpenCommandEnv(args);
  if (!env) {
    PrintError(env.message());
    return nullptr;
  }
  auto relay_key = env->deploy.Require(deploy::kRelayKey);
  if (!relay_key) {
    PrintError(relay_key.message() +
               "\n(the relay key is agreed with the relay operator; requests cannot be sent "
               "without it)");
    return nullptr;
  }
  auto s = std::make_unique<OneShop>();
  s->env = std::move(*env);
  s->pool = OneShotPool(s->env.connection);
  s->database = std::make_unique<db::PooledDatabase>(*s->pool);
  s->registry = std::make_unique<db::ShopRegistry>(*s->database, s->env.StorageKey());
  std::optional<db::ResultSet> shops;
  try {
    shops = s->registry->OpenAllShops();
  } catch (const std::exception& e) {
    PrintError(e.what());
  }
  if (!shops) {
    PrintError(ShopTableUnreadable(s->env.connection));
    return nullptr;
  }
  s->shops = std::move(*shops);
  std::optional<size_t> row;
  for (size_t i = 0; i < s->shops.rows.size(); ++i) {
    if (db::ParseShopNo(s->shops.Get(i, "ShopNo").AsText()) == shop_no) row = i;
  }
  if (!row) {
    PrintError("there is no shop " + std::to_string(shop_no) +
               " (orderbridge shop list shows the shops)");
    return nullptr;
  }
  s->row = *row;
  const std::string source_text = s->shops.Get(*row, "ShopSource").AsText();
  std::string wanted;
  bool served = false;
  for (db::PlatformSource source : sources) {
    served = served || db::ParsePlatformSource(source_text) == source;
    wanted += (wanted.empty() ? "" : " or ") + std::string(db::PlatformSourceText(source));
  }
  if (!served) {
    PrintError("shop " + std::to_string(shop_no) + " is a " + source_text + " shop, not a " +
               wanted + " shop");
    return nullptr;
  }
  if (!db::IsAuthorised(s->shops, *row)) {
    PrintError("shop " + std::to_string(shop_no) +
               " is not authorised (it has no SessionKey; orderbridge shop token --no " +
               std::to_string(shop_no) + " stores one)");
    return nullptr;
  }
  auto record = s->registry->Load(s->shops, *row);
  if (!record) {
    PrintError(record.message());
    return nullptr;
  }

  const bool embedded = db::IsEmbedded(s->env.connection);
  const DownloadOptions options = ReadDownloadOptions(s->env.settings, embedded);
  if (Status st = EnsureDirectory(s->env.paths.log_dir); !st) {
    PrintError("warning: " + st.message());
  }
  s->log = std::make_unique<FileActivityLog>(s->env.paths.log_dir, s->clock);
  s->waiter = std::make_unique<SleepWaiter>(options.wait_scale);
  static int argc = 1;
  static char name[] = "orderbridge";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) {
    s->qt = std::make_unique<QCoreApplication>(argc, argv);
  }
  transport::QtHttpOptions http_options;
  http_options.extra_ca_file = s->env.deploy.GetOr(transport::kExtraCaFileKey, "");
  s->http = std::make_unique<transport::QtHttpClient>(http_options);
  s->ctx = MakeDownloadContext(ContextParts{*s->database, *s->http, *s->log, *s->waiter, s->clock,
                                            s->env.settings, *relay_key, embedded});
  s->ctx->SetShop(*record);
  return s;
}

// --shop N as a number; nullopt with the reason printed.
inline std::optional<int64_t> ShopOption(const Args& args, const char* usage) {
  auto text = args.Get("shop");
  if (!text) {
    PrintError("--shop N is required (the shop's number in the ERP)\nusage: " + std::string(usage));
    return std::nullopt;
  }
  auto no = db::ParseShopNo(*text);
  if (!no) PrintError("--shop must be a whole number, not '" + *text + "'");
  return no;
}

}  // namespace ob::app
