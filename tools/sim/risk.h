// The Taobao risk-control service (account and event addresses) and the address echo.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tools/sim/codec.h"
#include "tools/sim/world.h"

namespace ob::sim {

// Verification tokens handed out and what happened to them.
struct RiskState {
  struct Token {
    std::string mobile;
    bool code_sent = false;
    bool verified = false;
  };
  std::map<std::string, Token> tokens;
};

struct RiskCheck {
  bool ok = false;
  std::string verdict;
  std::string answer;  // the service's answer when refused
};

// Checks a report: the kind belongs to the service, the common and kind items are there,
// the application keys are the configured ones and the signature holds.
RiskCheck CheckRiskRequest(const World& world, const std::string& service, const std::string& kind,
                           const FormItems& items);

// The answer of an accepted report; `risk` < 0 means the configured default rating.
std::string AnswerRisk(World& world, RiskState& state, int64_t now, const std::string& kind,
                       const FormItems& items, double risk);

// Every report is kept in world data "risk"."reports" for tests.
void RecordRiskReport(World& world, int64_t now, const std::string& kind, const FormItems& items,
                      const std::string& verdict);

}  // namespace ob::sim
