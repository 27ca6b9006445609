#pragma once
// Statements that take effect together or not at all: a transaction on a connection, rolled
// back when it goes without commit() (a refusal, an error thrown half way).

#include "data/Query.h"

namespace data {

class Transaction {
public:
  explicit Transaction(Connection& connection) : connection_(connection) {
    Query(connection_, "transaction", {"start transaction"}).execSQL();
  }
  ~Transaction() {
    if (committed_) return;
    try {
      Query(connection_, "transaction", {"rollback"}).execSQL();
    } catch (const Error&) {
      // A lost connection took the transaction with it; a pooled one is reset when given back.
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit() {
    Query(connection_, "transaction", {"commit"}).execSQL();
    committed_ = true;
  }

private:
  Connection& connection_;
  bool committed_ = false;
};

}  // namespace data
