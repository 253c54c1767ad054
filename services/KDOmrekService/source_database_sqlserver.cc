// The real program reads the passport table from SQL Server.
#include "frame/odbc_connection.h"
#include "services/KDOmrekService/source_statement.h"

const SourceDatabase kSourceDatabase = {&kSqlServerDialect, kOdbcSqlServer};
