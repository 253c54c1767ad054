/*
 * Supplies the dialect for a PostgreSQL connection, whose row limit is a LIMIT clause.
 */
#include "services/KD112/trevin_dialect.h"

#include "frame/odbc_connection.h"

const int kTrevinConnectionKind = kOdbcPostgres;
const char kTrevinRowLimit[] = "LIMIT %d";
