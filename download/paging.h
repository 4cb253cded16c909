// Page counters and the one paging rule every paged routine follows, and the time windows
// the routines download.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"

namespace ob {

class Waiter;

// The sizes a counter accepts; the number always runs from 1 to 900000.
struct PageBounds {
  int min_size;
  int max_size;
};
inline constexpr PageBounds kTradePageBounds{10, 50};   // the trade page's shared pair
inline constexpr PageBounds kRefundPageBounds{1, 100};  // the refund page's own pair
inline constexpr PageBounds kFixedFiftyBounds{50, 50};  // routines that always ask for 50

class PageCounter {
 public:
  static constexpr int kMaxNumber = 900000;
  static constexpr int kMinSize = kTradePageBounds.min_size;
  static constexpr int kMaxSize = kTradePageBounds.max_size;
  explicit PageCounter(int size = 40, PageBounds bounds = kTradePageBounds) : bounds_(bounds) {
    set_size(size);
  }
  int number() const { return number_; }
  int size() const { return size_; }
  PageBounds bounds() const { return bounds_; }
  void set_number(int n) { number_ = n < 1 ? 1 : (n > kMaxNumber ? kMaxNumber : n); }
  void set_size(int s) {
    size_ = s < bounds_.min_size ? bounds_.min_size : (s > bounds_.max_size ? bounds_.max_size : s);
  }
  void Reset() { number_ = 1; }
  // False when the number is already at its maximum.
  bool Next() {
    if (number_ >= kMaxNumber) return false;
    ++number_;
    return true;
  }

 private:
  PageBounds bounds_;
  int number_ = 1;
  int size_ = 40;
};

namespace kit {

// Another page follows while total − number × size > 0.
bool MorePages(const PageCounter& page, int64_t total);

// Runs one_page for the counter's current page, then for the next ones while MorePages holds,
// waiting `between` before each further page; the counter is back at 1 after the last page.
// one_page returns the total the platform reported, or nullopt when the call ends with this
// page: the counter is then left where it is.
void PageThrough(PageCounter& page, Waiter& waiter, std::chrono::milliseconds between,
                 const std::function<std::optional<int64_t>()>& one_page);

// A download period: from, to (China time).
struct Window {
  ChinaTime from;
  ChinaTime to;
  std::string FromText() const { return FormatDateTime(from); }
  std::string ToText() const { return FormatDateTime(to); }
};

// now minus `minutes` to now.
Window WindowBefore(const ChinaTime& now, int64_t minutes);

// The period cut into consecutive slices of `minutes` (the last one ends at window.to); one
// slice when minutes is not positive or the window is empty.
std::vector<Window> Slices(const Window& window, int64_t minutes);

}  // namespace kit
}  // namespace ob
