// Wide text to the system ANSI code page (windows-1251).
#pragma once

// A new text that the caller releases with delete[]: "" for "", null for a
// null text or a failed conversion. Characters the code page lacks become
// "?".
char* WideToAnsi(const wchar_t* text);
