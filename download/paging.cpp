#include "download/paging.h"

#include "download/waiter.h"

namespace ob::kit {

bool MorePages(const PageCounter& page, int64_t total) {
  return total - static_cast<int64_t>(page.number()) * page.size() > 0;
}

void PageThrough(PageCounter& page, Waiter& waiter, std::chrono::milliseconds between,
                 const std::function<std::optional<int64_t>()>& one_page) {
  for (;;) {
    const auto total = one_page();
    if (!total) return;
    if (MorePages(page, *total) && page.Next()) {
      waiter.Wait(between);
      continue;
    }
    page.Reset();
    return;
  }
}

Window WindowBefore(const ChinaTime& now, int64_t minutes) {
  return Window{AddSeconds(now, -minutes * 60), now};
}

std::vector<Window> Slices(const Window& window, int64_t minutes) {
  const int64_t from = UnixSeconds(FromChinaTime(window.from));
  const int64_t to = UnixSeconds(FromChinaTime(window.to));
  if (minutes <= 0 || to <= from) return {window};
  std::vector<Window> out;
  ChinaTime start = window.from;
  for (int64_t at = from; at < to; at += minutes * 60) {
    const bool last = at + minutes * 60 >= to;
    const ChinaTime end = last ? window.to : AddSeconds(start, minutes * 60);
    out.push_back(Window{start, end});
    start = end;
  }
  return out;
}

}  // namespace ob::kit
