// The passport document: the geo-object document form with the 62 passport
// keys, built from a cleaned row.
#pragma once

#include <string>

#include "services/KDOmrekService/department_data.h"

// The document text (windows-1251 bytes as they came, two-blank indent, no
// byte-order mark); empty when saving produced nothing.
std::string BuildPassportDocument(const DEPARTMENTDATA& row);
