// The cleaning of a source row's texts before its document is built.
#pragma once

#include <string>

#include "services/KDOmrekService/department_data.h"

// Removes blanks (the character 32 only) from both ends.
std::string TrimBlanks(const std::string& text);

// The organisation name: trimmed, stripped of ! ? & : % ' " / ^ * + - and
// trimmed again.
std::string CleanName(const std::string& text);

// Cleans every text of the row as its column says: date columns become UTC
// texts first, every text is trimmed, the name is cleaned.
void CleanRow(DEPARTMENTDATA& row);
