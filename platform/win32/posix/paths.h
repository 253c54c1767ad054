// Path forms, for the implementation of the file areas. Program code uses
// Windows-style paths ("logs\day.txt"); the system wants native ones. The
// layer hands out absolute paths in Windows form without a drive
// ("\srv\korda\KD112.exe"), so a leading '\' is the root, as it is on the
// one drive of a Windows machine.
#pragma once

#include <string>

namespace korda::win32 {

// Both separators become '/'.
std::string ToNativePath(const std::string& path);

// Every '/' becomes '\'.
std::string ToWindowsPath(const std::string& path);

// The absolute, normalised native form ("." and ".." resolved as text,
// doubled separators removed, a trailing separator kept); wildcards are
// left alone. Empty when the working directory cannot be read.
std::string AbsoluteNativePath(const std::string& path);

}  // namespace korda::win32
