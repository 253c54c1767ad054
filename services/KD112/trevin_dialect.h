// What differs between the alarm database KD112 reads (Firebird) and the
// stand-in its database tests use: the connection kind and the words that
// limit the rows of a statement. The program links trevin_dialect.cc; the
// test build KD112_pgtest links trevin_dialect_pgtest.cc instead.
#pragma once

extern const int kTrevinConnectionKind;
// A format with one %d, the row limit.
extern const char kTrevinRowLimit[];
