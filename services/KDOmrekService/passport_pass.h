// One pass over the source passport table: every selected row is read,
// cleaned, turned into its passport document and handed to a writer.
#pragma once

// 0 after a pass (also when the statement failed), -10 when the stop flag
// was already set, -15 when the source database cannot be connected. Runs
// on the poll thread only.
int TransferPassports();
