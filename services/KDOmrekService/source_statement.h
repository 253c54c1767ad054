// The statement of a pass over the source passport table: the 70 columns in
// statement order, each with its column name, alias, read type and cleaning,
// and the statement text built from them in the source database's dialect.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "services/KDOmrekService/department_data.h"

enum ColumnRead { kReadInt, kReadFloat, kReadText };
enum ColumnCleaning {
  kCleanNone,  // numbers
  kCleanTrim,  // blanks off both ends
  kCleanDate,  // local date-time to UTC text, then trimmed
  kCleanName,  // trimmed, the cleaning set removed, trimmed again
};

struct SourceColumn {
  const char* name;   // windows-1251 bytes, as the source table names the column
  const char* alias;  // the row record's field
  ColumnRead read;
  ColumnCleaning cleaning;
  int32_t DEPARTMENTDATA::*int_field;
  float DEPARTMENTDATA::*float_field;
  std::string DEPARTMENTDATA::*text_field;
};

constexpr int kSourceColumnCount = 70;
// In statement order: column i + 1 of the result is kSourceColumns[i].
extern const SourceColumn kSourceColumns[kSourceColumnCount];

// How a source database spells the pieces of the statement.
struct SourceDialect {
  const char* head;         // before the first item
  const char* name_open;    // around each column name
  const char* name_close;
  const char* from;         // after the last item
  const char* filter;       // before the number list
  const char* order;        // the end
};

// The source database of the real program (SQL Server: T-SQL with a
// date-format batch and bracketed names).
extern const SourceDialect kSqlServerDialect;
// The same statement for the PostgreSQL stand-in of the tests: no
// date-format batch, quoted names, and the record number named with the
// case the column table gives it (PostgreSQL compares quoted names with it).
extern const SourceDialect kPostgresDialect;

// The dialect and ODBC kind of the build's source database; one small
// source file per program gives them.
struct SourceDatabase {
  const SourceDialect* dialect;
  int kind;
};
extern const SourceDatabase kSourceDatabase;

// "(5, 12)" for the set {5, 12}, "(-1)" for an empty set.
std::string FormatRecordNumberList(const std::set<int32_t>& numbers);

// The whole statement; filter null gives every row.
std::string BuildSourceStatement(const SourceDialect& dialect, const std::set<int32_t>* filter);
