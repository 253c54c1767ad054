/*
 * Copies text into malloc'ed strings, with or without its backslashes. SplitEscaped first finds
 * where the parts begin, then passes each range to the same Unescape that RemoveEscapes uses on a
 * whole text.
 */
#include "services/putcoord/escaped_text.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The text of [begin, end) without its escaping backslashes.
char* Unescape(const char* begin, const char* end) {
  // Dropping backslashes only shortens the text, so the length of the range plus a zero byte is
  // enough.
  char* out = static_cast<char*>(std::malloc(static_cast<size_t>(end - begin) + 1));
  if (!out) return nullptr;
  char* o = out;
  for (const char* p = begin; p < end; ++p) {
    if (*p == '\\') {
      // A lone backslash at the end of the range has nothing to keep and is dropped.
      if (++p == end) break;
    }
    *o++ = *p;
  }
  *o = '\0';
  return out;
}

}  // namespace

char* CopyPrefix(const char* text, int n) {
  if (!text) return nullptr;
  // An n of 0 or less gives an empty copy, not null.
  size_t length = n > 0 ? strnlen(text, static_cast<size_t>(n)) : 0;
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

char* RemoveEscapes(const char* text) {
  if (!text) return nullptr;
  return Unescape(text, text + std::strlen(text));
}

char** SplitEscaped(const char* text, char delimiter, int* count) {
  if (count) *count = 0;
  if (!text) return nullptr;
  // Part boundaries first: a backslash takes the character after it along,
  // so an escaped delimiter (or an escaped backslash) never splits.
  std::vector<const char*> starts{text};
  const char* p = text;
  for (; *p; ++p) {
    if (*p == '\\') {
      // Stepping on would pass the closing zero; p stays on the last backslash and the strlen
      // below finds the true end.
      if (!p[1]) break;
      ++p;
    } else if (*p == delimiter) {
      starts.push_back(p + 1);
    }
  }
  const char* end = p + std::strlen(p);
  size_t parts = starts.size();
  char** array = static_cast<char**>(std::calloc(parts + 1, sizeof(char*)));
  if (!array) return nullptr;
  for (size_t i = 0; i < parts; ++i) {
    // With ';' the text "a;b\;c" has starts at 0 and 2: part 0 ends at 1, giving "a" and "b;c",
    // and count is 1.
    const char* part_end = i + 1 < parts ? starts[i + 1] - 1 : end;
    array[i] = Unescape(starts[i], part_end);
    if (!array[i]) {
      for (size_t k = 0; k < i; ++k) std::free(array[k]);
      std::free(array);
      return nullptr;
    }
  }
  if (count) *count = static_cast<int>(parts - 1);
  return array;
}
