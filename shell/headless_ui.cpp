#include "shell/headless_ui.h"

namespace ob {

void HeadlessUi::ShowMessage(MessageKind kind, const std::string& text) {
  if (kind == MessageKind::kInformation) {
    log_.Progress(Stamped(clock_, "：" + text));
    return;
  }
  last_problem_ = text;
  log_.Error(StampedIso(clock_, "：" + text));
}

void HeadlessUi::ShowLogPage(const std::string& start_time_text) {
  log_.Status(start_time_text);
  log_.Progress(Stamped(clock_, "：" + start_time_text));
}

void HeadlessUi::SetCaption(const std::string& caption) {
  log_.Progress(Stamped(clock_, "：" + caption));
}

void HeadlessUi::OpenNewShopDialog() {
  log_.Progress(Stamped(clock_,
                        "：还没有参与下载的店铺。用 orderbridge shop add 添加店铺，"
                        "用 orderbridge shop token 保存授权"));
}

}  // namespace ob
