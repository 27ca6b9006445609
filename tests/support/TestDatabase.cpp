#include "TestDatabase.h"

#include <mysql.h>
#include <mysqld_error.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw data::Error("Cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string uniqueName() {
  static std::atomic<unsigned> counter{0};
  return "qt_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

}  // namespace

TestDatabase::TestDatabase(Contents contents)
    : name_(uniqueName()), settings_(data::ConnectionSettings::fromEnvironment()) {
  data::ConnectionSettings server = settings_;
  server.database.clear();
  admin_ = std::make_unique<data::Connection>(server);
  MYSQL* handle = admin_->handle();
  if (mysql_set_server_option(handle, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0)
    throw data::Error(mysql_error(handle), mysql_errno(handle));

  // A database left behind by a crashed run of a process with the same id goes first.
  try {
    run("DROP DATABASE IF EXISTS `" + name_ + "`; CREATE DATABASE `" + name_ +
        "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci; USE `" + name_ + "`");
  } catch (const data::Error& e) {
    // The site's own account may not make databases; say which account the tests need.
    if (e.code() != ER_DBACCESS_DENIED_ERROR) throw;
    throw data::Error(std::string(e.what()) +
                          " (the tests make databases of their own: sign in as the administrator, root with "
                          "the password in the database folder's admin.cnf, as ./test does)",
                      e.code());
  }
  run(readFile(sourceDir() + "/db/schema.sql"));
  if (contents == Contents::Demo) run(readFile(sourceDir() + "/db/demo.sql"));
  settings_.database = name_;
}

TestDatabase::~TestDatabase() {
  if (environmentSet_) {
    if (previousName_) ::setenv("QUORVEL_DB_NAME", previousName_->c_str(), 1);
    else ::unsetenv("QUORVEL_DB_NAME");
  }
  try {
    run("DROP DATABASE IF EXISTS `" + name_ + "`");
  } catch (const std::exception&) {
    // The server may be gone at the end of a failed run; the next run drops it instead.
  }
}

data::ConnectionSettings TestDatabase::settings() const { return settings_; }

void TestDatabase::setEnvironment() {
  if (!environmentSet_) {
    if (const char* previous = std::getenv("QUORVEL_DB_NAME")) previousName_ = previous;
    environmentSet_ = true;
  }
  ::setenv("QUORVEL_DB_NAME", name_.c_str(), 1);
}

void TestDatabase::exec(const std::string& sql) { run(sql); }

std::optional<std::string> TestDatabase::scalar(const std::string& sql) {
  MYSQL* handle = admin_->handle();
  if (mysql_real_query(handle, sql.data(), sql.size()) != 0)
    admin_->fail(mysql_errno(handle), mysql_error(handle));
  MYSQL_RES* result = mysql_store_result(handle);
  if (!result) admin_->fail(mysql_errno(handle), sql + ": the statement returned no rows");
  std::optional<std::string> value;
  if (MYSQL_ROW row = mysql_fetch_row(result); row && mysql_num_fields(result) > 0 && row[0])
    value = std::string(row[0], mysql_fetch_lengths(result)[0]);
  mysql_free_result(result);
  return value;
}

void TestDatabase::run(const std::string& sql) {
  MYSQL* handle = admin_->handle();
  if (mysql_real_query(handle, sql.data(), sql.size()) != 0)
    admin_->fail(mysql_errno(handle), mysql_error(handle));
  // Every result of a batch must be read before the connection takes another statement;
  // a failing statement in the middle ends the batch with its error.
  for (;;) {
    if (MYSQL_RES* result = mysql_store_result(handle)) mysql_free_result(result);
    else if (mysql_errno(handle) != 0) admin_->fail(mysql_errno(handle), mysql_error(handle));
    const int more = mysql_next_result(handle);
    if (more < 0) break;
    if (more > 0) admin_->fail(mysql_errno(handle), mysql_error(handle));
  }
}
