/*
 * Cleans a source row in place by walking kSourceColumns, so a column's treatment is changed in
 * that table and not here.
 */
#include "services/KDOmrekService/row_cleaning.h"

#include <cstring>

#include "services/common/local_time.h"
#include "services/KDOmrekService/source_statement.h"

namespace {

// The characters the name loses (the source program's bracket expression,
// whose apostrophe appears twice).
const char kNameCleaningSet[] = "!?&:%''\"/^*+-";

}  // namespace

std::string TrimBlanks(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

std::string CleanName(const std::string& text) {
  std::string trimmed = TrimBlanks(text);
  std::string kept;
  kept.reserve(trimmed.size());
  for (char c : trimmed) {
    // strchr also finds the terminator, so a zero byte inside the name is dropped as well.
    if (!std::strchr(kNameCleaningSet, c)) kept += c;
  }
  // Removing characters can bare new blanks at the ends: "* School" becomes " School" and then
  // "School".
  return TrimBlanks(kept);
}

void CleanRow(DEPARTMENTDATA& row) {
  for (const SourceColumn& column : kSourceColumns) {
    // Columns of other kinds have a null text_field, which must not be dereferenced.
    if (column.read != kReadText) continue;
    std::string& text = row.*column.text_field;
    switch (column.cleaning) {
      case kCleanDate:
        text = TrimBlanks(LocalToUtcText(text.c_str(), 0));
        break;
      case kCleanName:
        text = CleanName(text);
        break;
      default:
        text = TrimBlanks(text);
        break;
    }
  }
}
