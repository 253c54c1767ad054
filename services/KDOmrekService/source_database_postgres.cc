// The test build reads a stand-in of the passport table on PostgreSQL.
#include "frame/odbc_connection.h"
#include "services/KDOmrekService/source_statement.h"

const SourceDatabase kSourceDatabase = {&kPostgresDialect, kOdbcPostgres};
