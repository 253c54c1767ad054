// The Windows file-name mask rules (files.cc), for the areas that match
// names themselves (FTP listings). Internal to the layer.
#pragma once

#include <string>

namespace korda::win32 {

// No case, '*' and '?'; "*.*" matches every name, a mask ending in ".*" also
// matches the name without an extension, one ending in "." names without a dot.
bool MatchesMask(const std::string& name, const std::string& mask);

}  // namespace korda::win32
