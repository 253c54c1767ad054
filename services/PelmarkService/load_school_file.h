// The LOADFILE reader: station id <=> OriginId <=> note, one line each.
#pragma once

// Adds the lines of LOADFILE to gloaddata (the first line of an id wins;
// entries are never replaced). Lines without "<=>" or with fewer than three
// pieces are skipped; CR and LF are removed from the pieces, nothing else
// is trimmed. 0 in every case, also when the file cannot be opened.
int LoadSchoolFile();
