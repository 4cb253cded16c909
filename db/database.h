// The only way from the product to its database: ExecBatch for writing, QueryValue for
// single-row look-ups, OpenQuery for detached result sets, and the network-fault rule.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/pool.h"
#include "db/value.h"

namespace ob::db {

// Null; or the single value of the first row (one column; a NULL there reads as Null); or
// the first row's values (two or more columns).
class QueryResult {
 public:
  QueryResult() = default;
  explicit QueryResult(std::vector<Value> values) : values_(std::move(values)), null_(false) {}
  bool IsNull() const { return null_; }
  bool IsArray() const { return !null_ && values_.size() >= 2; }
  // The bare value (one column) or element 0.
  const Value& value() const { return values_.at(0); }
  const Value& at(size_t i) const { return values_.at(i); }
  size_t size() const { return null_ ? 0 : values_.size(); }

 private:
  std::vector<Value> values_;
  bool null_ = true;
};

// The port download routines and the shell use; tests may substitute their own.
class Database {
 public:
  virtual ~Database() = default;
  // Empty text = success; otherwise the error text. Pool exceptions reach the caller.
  virtual std::string ExecBatch(const std::string& text) = 0;
  virtual QueryResult QueryValue(const std::string& text) = 0;
  // nullopt = the data set stays closed (the open failed).
  virtual std::optional<ResultSet> OpenQuery(const std::string& text) = 0;
};

// ExecBatch/QueryValue/OpenQuery over the pool, exactly by the product's rules.
class PooledDatabase final : public Database {
 public:
  explicit PooledDatabase(TConnectionPools& pool) : pool_(pool) {}
  std::string ExecBatch(const std::string& text) override;
  QueryResult QueryValue(const std::string& text) override;
  std::optional<ResultSet> OpenQuery(const std::string& text) override;
  TConnectionPools& pool() { return pool_; }

 private:
  TConnectionPools& pool_;
};

// "错误描述:" + description + CRLF for every entry of the error list, in order.
std::string ErrorListText(const std::vector<Diagnostic>& errors);

// True for a lost database link: the listed message words, ODBC SQLSTATE class 08, and the
// backends' own connection-lost codes.
bool NetworkFault(const std::string& message);
bool NetworkFault(const DbError& error);

}  // namespace ob::db
