#pragma once
// One connection to the database server and the statements prepared on it. A Connection
// of its own has one for its whole life; a pooled Connection borrows one per request.

#include <map>
#include <set>
#include <string>

#include "data/Connection.h"

namespace data {

struct Link {
  Link() = default;
  ~Link() { drop(); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Connects when not connected; raises the server's (or the network's) reason otherwise.
  void open(const ConnectionSettings& settings);
  // Closes the connection and its statements, sending nothing over a connection that may
  // already be dead.
  void drop();
  // Whether the server has closed this idle connection (it was stopped, restarted or
  // ended it). Costs one poll and no round trip.
  bool closedByServer() const;
  // Clears what a user of the connection may have left on the server (user variables,
  // LAST_INSERT_ID, temporary tables, an open transaction, locks) when a statement that
  // can leave any of that has run; a connection that cannot be reset is closed.
  void clearSessionState();

  st_mysql* mysql = nullptr;
  // Statements kept prepared, by text: those that have run more than once here.
  std::map<std::string, st_mysql_stmt*> statements;
  // Texts that have run here at least once.
  std::set<std::string> seen;
  // A statement that may leave state in the server's session has run since the last clear.
  bool dirty = false;
};

}  // namespace data
