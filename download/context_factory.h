// The one place a DownloadContext is put together, for the passes, the user actions, the
// download command and the benchmarks alike, so that every entry point maps the settings to
// the routines' options the same way.
#pragma once

#include <memory>
#include <string>

#include "core/settings.h"
#include "download/download_context.h"

namespace ob {

struct ContextParts {
  db::Database& db;
  api::HttpClient& http;
  ActivityLog& log;
  Waiter& waiter;
  const Clock& clock;
  const SettingsFile& settings;
  std::string relay_key;
  bool embedded_database = false;
  // The values the window shows, which win over the file's: they are what the user sees.
  // Null: the file's values.
  const Settings* shown = nullptr;
  RiskReporter* risk = nullptr;  // asks IsHCLog itself at every report
  // deploy.ini, for the values the JD key reports carry; null: none set.
  const DeploySettings* deploy = nullptr;
};

std::unique_ptr<DownloadContext> MakeDownloadContext(const ContextParts& parts);

}  // namespace ob
