// Upper case of windows-1251 text. The process locale stays "C", so the
// letters follow the ctype of a "Russian_Russia.1251" locale made once and
// kept for the process's life; where the system lacks that locale only the
// ASCII letters change.
#pragma once

#include <string>

char UpperCp1251(char c);
std::string UpperCp1251(const std::string& text);
