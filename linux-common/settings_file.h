// Why a Linux program's INI settings file gave it no settings, in one
// console line that names the file where the program looked for it. The
// codes and lines a program prints for its settings stay as they are; this
// line comes with them, so that a missing file is not taken for a
// malformed one.
#pragma once

#include <initializer_list>
#include <string>

// What is wrong with the settings file `file_name` (a name relative to the
// working folder, as the program opens it), given `parse_result`, what the
// INI parser (inih's ini_parse, or INIReader::ParseError) gave for it: 0
// parsed, -1 not opened, -2 no memory, or the number of the first line it
// could not take. One line without its line end, the file's full path in it:
//   Settings file "/srv/surgard/Setup.ini" is missing (looked for in folder "/srv/surgard")
//   Settings file "..." cannot be read: Permission denied
//   Settings file "..." is a folder, not a file
//   Settings file "..." is malformed at line 7: not a section header, a key or a comment
//   Settings file "..." has no section [MAIN]
// Line numbers are those of the file: the parser reads a line in pieces
// of 199 characters and counts every piece, and a piece after the first
// is said to be one. A section counts when the parser finds a key in it
// (names compare exactly, as the programs' readers do). "" when nothing of
// this is wrong.
std::string DescribeSettingsFile(const char* file_name, int parse_result,
                                 std::initializer_list<const char*> sections = {});

// The full path of `file_name` (relative to the working folder), as the
// line above names it.
std::string SettingsFilePath(const char* file_name);
