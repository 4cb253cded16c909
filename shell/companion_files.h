// Companion files: libraries and helper programs that live beside the product and are fetched
// from the download location (deploy.ini CompanionBaseUrl + file name) when missing.
//
// A file is only ever used when its SHA-256 digest equals the one configured in deploy.ini
// ("Sha256." + file name). The check is made before every load or start, not only after a
// download: a file whose digest differs, or that has no configured digest, is deleted.
//
// On Linux the product needs none of them (the TLS library is the system's, the JD helper
// operations are in-process, the security component does not exist), so the start-up list
// is empty there; the mechanism stays for the systems that do need them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/http_client.h"
#include "core/settings.h"
#include "download/activity_log.h"

namespace ob {

inline constexpr const char* kCompanionDigestPrefix = "Sha256.";

// The files start-up fetches on this system (empty on Linux).
const std::vector<std::string>& StartupCompanionFiles();

class CompanionFiles {
 public:
  CompanionFiles(std::string dir, const DeploySettings& deploy, api::HttpClient& http,
                 ActivityLog& log, const Clock& clock)
      : dir_(std::move(dir)), deploy_(deploy), http_(http), log_(log), clock_(clock) {}

  std::string PathOf(const std::string& name) const;
  // The configured digest in lower-case hex; nullopt when missing or not 64 hex digits.
  std::optional<std::string> ExpectedDigest(const std::string& name) const;

  // Fetches the file when it is missing; true when a verified file is there afterwards.
  bool EnsurePresent(const std::string& name);
  // Call before every load or start: the path of the verified file, or nullopt (a file that
  // fails the check has been deleted).
  std::optional<std::string> Verified(const std::string& name);

  // The TLS pair of the other system: when "libeay32.dll" is smaller than 800 KB (size in
  // bytes / 1024 < 800) both it and "ssleay32.dll" are deleted so they are fetched again.
  void DropOutdatedTlsLibraries();

  // Start-up step: the TLS rule, then every file of StartupCompanionFiles().
  void FetchStartupFiles();

 private:
  std::string dir_;
  const DeploySettings& deploy_;
  api::HttpClient& http_;
  ActivityLog& log_;
  const Clock& clock_;
};

}  // namespace ob
