// The school server's day events of one school: the reply is read as the
// UTF-8 it is (its character references too), each event text converted to
// windows-1251 after, "?" for what the code page lacks.
#pragma once

#include <vector>

#include "services/TavrelVostan/school_tables.h"

// Appends the events of text (UTF-8, <response><events><child>...) to list,
// the characters no XML may carry left out, raw or as references: 0
// after a parse (also when the reply holds no events), -1 for a null text,
// -2 when no document can be made, -3 for a text that is not XML, -5 when
// the parse ends with an exception. An event text is
// "name:status:description:direction:date hh:mm:ss" (yy-mm-dd or
// yyyy-mm-dd); one of fewer pieces, or whose date and hour are not two
// blank-separated parts, is skipped.
int ParseSchoolEvents(const char* text, std::vector<PEOPLE>* list);
