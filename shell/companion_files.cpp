#include "shell/companion_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/crypto.h"
#include "core/text.h"

namespace ob {

namespace fs = std::filesystem;

const std::vector<std::string>& StartupCompanionFiles() {
#ifdef _WIN32
  static const std::vector<std::string> kFiles = {"JDfun.dll", "libeay32.dll", "ssleay32.dll"};
#else
  static const std::vector<std::string> kFiles;
#endif
  return kFiles;
}

std::string CompanionFiles::PathOf(const std::string& name) const {
  return (fs::path(dir_) / name).string();
}

std::optional<std::string> CompanionFiles::ExpectedDigest(const std::string& name) const {
  auto digest = deploy_.Get(kCompanionDigestPrefix + name);
  if (!digest) return std::nullopt;
  std::string d = ToLowerAscii(Trim(*digest));
  if (d.size() != 64) return std::nullopt;
  for (char c : d) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return d;
}

std::optional<std::string> CompanionFiles::Verified(const std::string& name) {
  const std::string path = PathOf(name);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto expected = ExpectedDigest(name);
  if (in.bad() || !expected || HexEncode(Sha256(content), false) != *expected) {
    fs::remove(path, ec);
    log_.Error(Stamped(clock_, "：" + name +
                                   (expected ? " 的SHA-256摘要不符，已删除，不会加载"
                                             : " 没有配置SHA-256摘要，已删除，不会加载")));
    return std::nullopt;
  }
  return path;
}

bool CompanionFiles::EnsurePresent(const std::string& name) {
  const std::string path = PathOf(name);
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    auto base = deploy_.Get(deploy::kCompanionBaseUrl);
    if (!base) return false;
    const std::string body = http_.FetchUrl(*base + name);
    if (body.empty()) return false;
    const std::string part = path + ".part";
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out.write(body.data(), static_cast<std::streamsize>(body.size()));
      if (!out) {
        fs::remove(part, ec);
        return false;
      }
    }
    fs::rename(part, path, ec);
    if (ec) {
      fs::remove(part, ec);
      return false;
    }
  }
  return Verified(name).has_value();
}

void CompanionFiles::DropOutdatedTlsLibraries() {
  std::error_code ec;
  const std::string lib = PathOf("libeay32.dll");
  if (!fs::exists(lib, ec)) return;
  const auto size = fs::file_size(lib, ec);
  if (ec || size / 1024 >= 800) return;
  fs::remove(lib, ec);
  fs::remove(PathOf("ssleay32.dll"), ec);
}

void CompanionFiles::FetchStartupFiles() {
  if (StartupCompanionFiles().empty()) return;
  DropOutdatedTlsLibraries();
  for (const std::string& name : StartupCompanionFiles()) EnsurePresent(name);
}

}  // namespace ob
