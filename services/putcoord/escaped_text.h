// Text helpers of the radiation data parsers. Results are heap texts that
// the caller releases with free().
#pragma once

// A copy of the first n characters of text (the whole text when shorter);
// null for a null text or when memory runs out.
char* CopyPrefix(const char* text, int n);

// A copy with every backslash dropped and the character after it kept, so
// "\\" gives one backslash; null for a null text or when memory runs out.
char* RemoveEscapes(const char* text);

// The parts of text between delimiters that no backslash escapes, each
// unescaped as by RemoveEscapes, in a null-terminated array. count gets the
// index of the last part, that is the number of delimiters found ("" gives
// one empty part and 0). Null and count 0 for a null text or when memory
// runs out. The caller frees every part and then the array.
char** SplitEscaped(const char* text, char delimiter, int* count);
