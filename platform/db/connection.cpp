#include "platform/db/connection.h"

#include <utility>

#include "platform/db/attachment.h"
#include "platform/db/manager.h"
#include "platform/db/pool.h"
#include "platform/db/retry.h"
#include "platform/db/scope.h"
#include "platform/db/statement.h"

namespace qxb::db {

using detail::Scope;
using detail::Statement;
using detail::with_retry;

Connection::Connection(std::string definition_name)
    : definition_name_(std::move(definition_name)) {}

std::unique_ptr<Connection> Connection::FromLines(DefinitionLines lines) {
  auto c = std::make_unique<Connection>();
  c->own_lines_ = std::move(lines);
  c->own_ = true;
  return c;
}

Connection::~Connection() { release(); }

void Connection::SetConnectionDefName(std::string name) {
  if (Connected()) throw DbError("Cannot change the definition of an open connection");
  definition_name_ = std::move(name);
  own_ = false;
}

void Connection::Open() {
  if (Connected()) return;
  if (own_) {
    attachment_ = std::make_unique<detail::Attachment>(detail::parse_lines(own_lines_));
    return;
  }
  detail::Definition definition = detail::definition_of(definition_name_);
  if (definition.pool) {
    pool_ = std::move(definition.pool);
    holder_ = std::this_thread::get_id();
    attachment_ = pool_->acquire(holder_, std::exchange(fresh_next_, false));
  } else {
    attachment_ = std::make_unique<detail::Attachment>(*definition.params);
  }
}

void Connection::release() {
  if (!attachment_) return;
  if (pool_) {
    pool_->release(std::move(attachment_), holder_);
    pool_.reset();
  } else {
    attachment_.reset();
  }
}

void Connection::Close() { release(); }

detail::Attachment& Connection::attachment() {
  if (attachment_ && attachment_->broken() && !attachment_->in_transaction()) {
    // The retry after a lost link takes a new attachment (retry.h): an idle one may be of the
    // same server that went away, and the pool closes only those it knows to be as old as the
    // lost one.
    fresh_next_ = attachment_->link_lost();
    release();
  }
  Open();
  return *attachment_;
}

// The first call on an attachment that waited in the pool, as a request's first is, finds out
// whether the server it was opened on is still there. Nothing ran in the transaction yet: it
// starts once more on a fresh attachment (the pool closes the idle ones opened before the server
// last answered the lost one).
void Connection::StartTransaction(LockWait wait) {
  const bool no_wait = wait == LockWait::kNoWait;
  with_retry([&] { attachment().start(no_wait); }, [this] { return InTransaction(); });
}

// Run as written and never kept: these are mostly DDL and PSQL blocks run once.
int64_t Connection::ExecSQL(const std::string& sql) {
  return with_retry(
      [&] {
        Scope scope(*this, Scope::Write);
        Statement stmt(scope.att(), scope.tx(), sql);
        int64_t n = stmt.execute(scope.tx());
        scope.commit();
        return n;
      },
      [this] { return InTransaction(); });
}

void Connection::Commit() {
  if (!InTransaction()) throw DbError("No transaction is active");
  attachment_->commit();
}

void Connection::Rollback() {
  if (!InTransaction()) throw DbError("No transaction is active");
  attachment_->rollback();
}

bool Connection::InTransaction() const { return attachment_ && attachment_->in_transaction(); }

std::string Connection::CharacterSet() const {
  DefinitionLines lines =
      own_ ? own_lines_
           : ConnectionManager::Instance().Lines(definition_name_).value_or(DefinitionLines{});
  std::string cs = detail::line_value(lines, "CharacterSet");
  return cs.empty() ? "UTF8" : cs;
}

long Connection::CallTimeoutMs() const {
  if (own_) return detail::parse_lines(own_lines_).call_timeout_ms;
  return detail::definition_of(definition_name_).params->call_timeout_ms;
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
  connection_.StartTransaction();
}

Transaction::~Transaction() {
  if (!done_ && connection_.InTransaction()) connection_.Rollback();
}

void Transaction::Commit() {
  done_ = true;
  connection_.Commit();
}

void Transaction::Rollback() {
  done_ = true;
  connection_.Rollback();
}

void CreateDatabase(const DefinitionLines& lines, const std::string& default_charset) {
  detail::create_database(detail::parse_lines(lines), default_charset);
}

void DropDatabase(const DefinitionLines& lines) {
  detail::drop_database(detail::parse_lines(lines));
}

}  // namespace qxb::db
