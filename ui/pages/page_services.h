// What the data pages of the main window need from the rest of the program: the database,
// the clock, the message boxes, the busy-flag guard and the service's download actions. The
// window (or a test) owns them and outlives the pages.
#pragma once

#include <string>

#include "core/time.h"
#include "db/database.h"
#include "db/value.h"
#include "download/routines.h"
#include "ui/message_box.h"

class QWidget;

namespace ob::ui {

inline constexpr const char* kBusyWarning = "正在自动下载，稍等...";
// Tooltip of the buttons whose work is not in this build yet.
inline constexpr const char* kComesLater = "此功能将在后续版本提供";

// The busy flag as the pages see it: a user action that touches shops or downloads takes it
// for its duration and is refused while a pass (or another action) holds it.
class BusyGuard {
 public:
  virtual ~BusyGuard() = default;
  virtual bool TryBegin() = 0;
  virtual void End() = 0;
};

// Adapts anything with TryBeginManual/EndManual (the scheduler) without making the widgets
// depend on the shell.
template <typename Manual>
class ManualBusyGuard final : public BusyGuard {
 public:
  explicit ManualBusyGuard(Manual& manual) : manual_(manual) {}
  bool TryBegin() override { return manual_.TryBeginManual(); }
  void End() override { manual_.EndManual(); }

 private:
  Manual& manual_;
};

struct PageServices {
  db::Database& db;
  const Clock& clock;
  Messenger& messenger;
  BusyGuard& busy;
  // The downloads the pages start, offered by the running service (each takes the busy flag
  // itself); null where no service runs (a page shown on its own).
  UserActions* actions = nullptr;
};

// Whether the routine is built and the pages may offer it.
bool CanRun(const PageServices& services, std::string_view routine);

// Outcome of filling a grid from a query: the rows, or an empty set with the expected
// columns and the reason, so a failed open never leaves stale or partial rows on screen.
struct QueryFill {
  db::ResultSet rows;
  bool ok = false;
  std::string error;
};
QueryFill RunPageQuery(db::Database& db, const std::string& text,
                       const std::vector<std::string>& columns_when_failed);

// The text a secret column shows: a fixed mask when a value is stored (so the user can see
// that a shop is authorised), empty when not. The length of the secret is not revealed.
inline constexpr const char* kSecretMask = "********";
void MaskColumns(db::ResultSet& rows, const std::vector<std::string>& columns);

// "yyyy-MM-dd" of a China date, independent of the machine's locale.
std::string DateText(const ChinaTime& t);

}  // namespace ob::ui
