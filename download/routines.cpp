#include "download/routines.h"

#include <algorithm>
#include <cctype>

#include "download/page_batch.h"

namespace ob {

bool Routine::Serves(std::optional<db::PlatformSource> source) const {
  return source && std::find(platforms.begin(), platforms.end(), *source) != platforms.end();
}

std::string Routine::command() const { return RoutineCommandName(name); }

std::string RoutineCommandName(std::string_view name) {
  constexpr std::string_view kDownload = "Download";
  if (name.substr(0, kDownload.size()) == kDownload && name.size() > kDownload.size()) {
    name.remove_prefix(kDownload.size());
  }
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (std::isupper(c)) {
      // A run of capitals is one word (TmallSKU -> tmall-sku), as is a capital after a digit.
      const bool after_lower = i > 0 && (std::islower(static_cast<unsigned char>(name[i - 1])) ||
                                         std::isdigit(static_cast<unsigned char>(name[i - 1])));
      const bool before_lower = i > 0 && i + 1 < name.size() &&
                                std::isupper(static_cast<unsigned char>(name[i - 1])) &&
                                std::islower(static_cast<unsigned char>(name[i + 1]));
      if (!out.empty() && (after_lower || before_lower)) out += '-';
      out += static_cast<char>(std::tolower(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void RoutineTable::Add(Routine routine) {
  for (Routine& r : routines_) {
    if (r.name == routine.name) {
      r = std::move(routine);
      return;
    }
  }
  routines_.push_back(std::move(routine));
}

void RoutineTable::Plan(std::string name, std::vector<db::PlatformSource> platforms) {
  if (Find(name) != nullptr) return;
  Routine r;
  r.name = std::move(name);
  r.platforms = std::move(platforms);
  routines_.push_back(std::move(r));
}

const Routine* RoutineTable::Find(std::string_view name) const {
  for (const Routine& r : routines_) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

const Routine* RoutineTable::FindCommand(std::string_view command) const {
  for (const Routine& r : routines_) {
    if (r.command() == command) return &r;
  }
  return nullptr;
}

ShopsRun RunRoutineForShops(DownloadContext& ctx, db::ShopRegistry& registry,
                            const db::ResultSet& shops, const Routine& routine,
                            const RoutineRequest& request, std::optional<int64_t> only_shop) {
  ShopsRun out;
  if (!routine.built()) return out;
  for (size_t row = 0; row < shops.rows.size(); ++row) {
    if (only_shop && db::ParseShopNo(shops.Get(row, "ShopNo").AsText()) != *only_shop) continue;
    const std::string name = shops.Get(row, "ShopName").AsText();
    if (!routine.Serves(db::ParsePlatformSource(shops.Get(row, "ShopSource").AsText()))) continue;
    if (!db::IsAuthorised(shops, row)) {
      ++out.skipped;
      ctx.log.Progress(
          Stamped(ctx.clock, "：【" + name + "】没有授权（SessionKey为空），跳过该店铺"));
      continue;
    }
    auto record = registry.Load(shops, row);
    if (!record) {
      ++out.skipped;
      ctx.log.Progress(Stamped(
          ctx.clock, "：【" + name + "】的授权信息无法解密，跳过该店铺：" + record.message()));
      continue;
    }
    ctx.SetShop(*record);
    ctx.log.Progress(Stamped(ctx.clock, "：正在下载【" + name + "】" + routine.name + "..."));
    ctx.page.Reset();
    ctx.refund_page.Reset();
    ++out.worked;
    ctx.tally = {};
    routine.run(ctx, request);
    ctx.log.Progress(Stamped(ctx.clock, kit::ShopSummaryLine(ctx)));
    out.total += ctx.tally;
    ctx.page.Reset();
    ctx.refund_page.Reset();
  }
  return out;
}

}  // namespace ob
