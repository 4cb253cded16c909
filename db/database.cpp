#include "db/database.h"

#include <array>
#include <string_view>

#include "core/text.h"
#include "db/sqlite_backend.h"
#include "db/statement_trace.h"
#include "db/tsql.h"

namespace ob::db {

namespace {

// Nothing ran, so the caller must not read this as success; the page is simply tried again
// at the next timer run, like every other failed batch.
constexpr const char* kNotConnectedText =
    "数据库连接已断开，本批语句未执行，将在下次运行时重试\r\n";

constexpr const char* kFailedPrefix = "执行失败:";
constexpr const char* kEntryPrefix = "错误描述:";

bool FaultByCode(const std::string& sqlstate, long native_code) {
  // Class 08: connection exception. 57P01: the server ended this backend (shutdown, or an
  // administrator terminated it). SQLite: the database file is gone or unusable.
  return StartsWith(sqlstate, "08") || sqlstate == "57P01" ||
         IsSqliteLinkFault(sqlstate, native_code);
}

// The words are tested on the exception's message only; a lost link may show its code in
// any record of the error list.
bool AnyFault(const std::vector<Diagnostic>& errors) {
  for (const auto& d : errors) {
    if (FaultByCode(d.sqlstate, d.native_code)) return true;
  }
  return false;
}

std::string DescribeFailure(const std::vector<Diagnostic>& errors, const char* what) {
  std::string text = ErrorListText(errors);
  // The error list may say nothing about the failure (a driver that raised without a
  // record); an empty text would read as success to the caller.
  if (text.empty()) text = std::string(kEntryPrefix) + what + "\r\n";
  return text;
}

template <typename Fn>
void Quietly(Fn&& fn) {
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace

std::string ErrorListText(const std::vector<Diagnostic>& errors) {
  std::string text;
  for (const auto& d : errors) {
    text += kEntryPrefix;
    text += d.message;
    text += "\r\n";
  }
  return text;
}

bool NetworkFault(const std::string& message) {
  static constexpr std::array<std::string_view, 4> kUpperWords = {"DBNETLIB", "NO LONGER AVAILABLE",
                                                                  "UNKNOWN TOKEN", "FAILURE"};
  static constexpr std::array<std::string_view, 7> kWords = {
      "网络", "连接失败", "通讯", "不再可用", "未知令牌", "不存在", "不可用"};
  const std::string upper = ToUpperAscii(message);
  for (auto word : kUpperWords) {
    if (Contains(upper, word)) return true;
  }
  for (auto word : kWords) {
    if (Contains(message, word)) return true;
  }
  return false;
}

bool NetworkFault(const DbError& error) {
  return NetworkFault(std::string(error.what())) ||
         FaultByCode(error.sqlstate(), error.native_code());
}

std::string PooledDatabase::ExecBatch(const std::string& text) {
  TraceStatement("exec", text);
  std::string result;
  const std::string wrapped = WrapBatch(text);
  TPRemoteConnection* conn = pool_.Borrow();  // pool exceptions go to the caller
  Connection* c = conn->connection.get();
  if (!c->Connected()) {
    // Borrow lends only connected ones, so the link went down just now: do not keep it.
    pool_.GiveBack(conn, true);
    return kNotConnectedText;
  }

  bool lost = false;
  try {
    if (c->InTransaction()) c->Rollback();
    c->BeginTransaction();
    c->Execute(wrapped);
    const std::string errors = ErrorListText(c->Errors());
    if (!errors.empty()) {
      // Informational messages count too: a procedure that only prints has not done its job.
      // The caller must hear that, whatever the rollback says; the check below decides what
      // becomes of the connection.
      result = kFailedPrefix + errors;
      Quietly([&] { c->Rollback(); });
    } else {
      c->Commit();
    }
  } catch (const DbError& e) {
    result = DescribeFailure(c->Errors(), e.what());
    lost = NetworkFault(e) || AnyFault(c->Errors());
  } catch (const std::exception& e) {
    result = DescribeFailure(c->Errors(), e.what());
    lost = NetworkFault(std::string(e.what())) || AnyFault(c->Errors());
  }
  if (!result.empty() && !lost && c->InTransaction()) Quietly([&] { c->Rollback(); });

  // A connection that lost its link during all this, or that is left inside a transaction
  // nobody could end, would only hold one of the pool's places until the clean-up pass.
  pool_.GiveBack(conn, lost || !c->Connected() || c->InTransaction());
  return result;
}

namespace {

// Runs a read on a lent connection and gives the connection back. A read that finds the link
// dead is run once more on a connection that has just answered: it changes nothing, and a
// dropped link must not read as "no such row" to the caller. Pool exceptions go to the caller.
template <typename Read>
void ReadOnce(TConnectionPools& pool, Read&& read) {
  for (LendCheck check : {LendCheck::kLongIdle, LendCheck::kAlways}) {
    TPRemoteConnection* conn = pool.Borrow(check);
    Connection* c = conn->connection.get();
    bool lost = !c->Connected();
    if (!lost) {
      try {
        read(*c);
      } catch (const DbError& e) {
        lost = NetworkFault(e) || AnyFault(c->Errors());
      } catch (const std::exception& e) {
        lost = NetworkFault(std::string(e.what())) || AnyFault(c->Errors());
      }
      lost = lost || !c->Connected();
    }
    pool.GiveBack(conn, lost);
    if (!lost) return;
  }
}

}  // namespace

QueryResult PooledDatabase::QueryValue(const std::string& text) {
  TraceStatement("value", text);
  QueryResult result;
  const std::string wrapped = WrapBatch(text);
  ReadOnce(pool_, [&](Connection& c) {
    ResultSet rows = c.Query(wrapped);
    if (rows.rows.empty()) return;
    Row& first = rows.rows.front();
    if (rows.columns.size() < 2) {
      // A NULL in the only column reads as "no value", like a missing row.
      if (!first.empty() && !first.front().IsNull()) {
        result = QueryResult(std::vector<Value>{first.front()});
      }
    } else {
      result = QueryResult(std::move(first));
    }
  });
  return result;
}

std::optional<ResultSet> PooledDatabase::OpenQuery(const std::string& text) {
  TraceStatement("open", text);
  std::optional<ResultSet> result;
  ReadOnce(pool_, [&](Connection& c) { result = c.Query(text); });
  return result;
}

}  // namespace ob::db
