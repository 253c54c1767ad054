// Stand-in for the linux-common helpers until they land (same names).
#pragma once
#include <string>
#include <vector>

std::string GetTime();
std::string GetDate();
std::string string_to_hex2(const std::string& text);
int DirectoryExists(const char* path);
std::string xtrim(const std::string& text);
int GetIntValue(const char* text);
// Reads the leading number; 0 for null or text without one.
double GetDoubleValue(const char* text);
double Round(double value, int decimals);
std::vector<std::string> split(const std::string& text, const std::string& delimiter);
std::string GetHTTP(bool secure);
// 1 when a TCP connection comes about within timeout_s seconds, else 0; host must be a dotted IPv4
// address, as names are not resolved.
int hostconnect(const char* host, int port, int timeout_s);
int utf8_check_is_valid(const std::string& text);
