#include "db/procedures.h"

#include <map>
#include <mutex>

#include "core/text.h"

namespace ob::db {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, ProcedureHandler> handlers;  // keyed by the lower-case name
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: used until process exit
  return *registry;
}

}  // namespace

void RegisterProcedure(std::string_view name, ProcedureHandler handler) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.handlers[ToLowerAscii(name)] = std::move(handler);
}

void UnregisterProcedure(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.handlers.erase(ToLowerAscii(name));
}

std::optional<ProcedureHandler> FindProcedure(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.handlers.find(ToLowerAscii(name));
  if (it == r.handlers.end()) return std::nullopt;
  return it->second;  // a copy, so the handler may unregister itself while it runs
}

ScopedProcedure::ScopedProcedure(std::string name, ProcedureHandler handler)
    : name_(std::move(name)) {
  RegisterProcedure(name_, std::move(handler));
}

ScopedProcedure::~ScopedProcedure() { UnregisterProcedure(name_); }

void RegisterErpProcedureStubs() {
  for (const char* name : kErpProcedureNames) {
    RegisterProcedure(name, [](ProcedureContext&, const std::vector<Value>&) {});
  }
}

}  // namespace ob::db
