// The tests' own statements against the fixture's PostgreSQL through the
// programs' ODBC wrapper: setting up tables and reading back what a program
// wrote.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frame/odbc_connection.h"

namespace korda::test {

// An open connection of the tests' own.
class Sql {
 public:
  explicit Sql(const std::string& connection);
  // Runs text; throws with the driver's message when it fails.
  void Exec(const std::string& text);
  // Every row of a query, each column as text (nullopt for NULL).
  std::vector<std::vector<std::optional<std::string>>> Query(const std::string& text);
  std::optional<std::string> Value(const std::string& text);  // first column of the first row

 private:
  OdbcConnection db_;
};

// "'text'" with its quotes doubled: text as an SQL string literal.
std::string Quoted(const std::string& text);

}  // namespace korda::test
