// A simulator world of shops without orders, for the authorization tests: each shop with its
// credentials and no token yet, the relay key beside it.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/sim_process.h"

namespace ob::shops::testing {

struct WorldShop {
  int no;
  std::string platform;  // the simulator's name: tmall, jd, suning, vip, 1688, pdd
  std::string app_key;
  std::string app_secret;
};

// Writes dir/world.json and dir/relay.key; returns the simulator's arguments for them.
inline std::vector<std::string> WriteAuthWorld(const std::string& dir,
                                               const std::vector<WorldShop>& shops,
                                               const std::string& relay_key) {
  test::SimJson list = test::SimJson::array();
  for (const WorldShop& s : shops) {
    list.push_back({{"shop_no", s.no},
                    {"name", "模拟店" + std::to_string(s.no)},
                    {"platform", s.platform},
                    {"app_key", s.app_key},
                    {"app_secret", s.app_secret},
                    {"session_key", ""},
                    {"user_id", "u" + std::to_string(s.no)},
                    {"endpoint", "/relay"}});
  }
  std::ofstream(dir + "/world.json")
      << test::SimJson({{"anchor", "2026-03-05 12:00:00"}, {"shops", list}}).dump();
  std::ofstream(dir + "/relay.key") << relay_key << "\n";
  return {"--data", dir, "--relay-key-file", dir + "/relay.key", "--frozen-clock"};
}

}  // namespace ob::shops::testing
