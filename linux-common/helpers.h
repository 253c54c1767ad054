// Time and text helpers shared by the two Linux programs. Every function is
// safe to call from any thread (generateRandomString shares rand's state).
#pragma once

#include <string>
#include <vector>

// Local date "%d-%m-%Y" (names of the SOAP message logs).
std::string GetDate();
// Seconds since 1970 followed directly by the milliseconds of the current
// second, neither padded: 5 ms after second 1700000000 gives "17000000005".
// Spool names made from it do not sort in arrival order within one second
// (...5, ...50, ...500 before ...6); the format is fixed by the stored spool.
std::string GetTime();
// The text GetTime makes of a given moment.
std::string FormatGetTime(long long seconds, long milliseconds);
// Local "%d-%m-%Y %H:%M:%S.mmm".
std::string GetDateTime();

// 1 when text is well-formed UTF-8 (surrogates rejected, over-long forms not
// checked), else 0. The empty text is valid.
int utf8_check_is_valid(const std::string& text);
// Two upper-case hex digits per byte, no separators.
std::string string_to_hex2(const std::string& bytes);
// 1 when path can be opened as a directory, 0 otherwise or for null.
int DirectoryExists(const char* path);
// Copy without leading and trailing " \t\r\n".
std::string xtrim(const std::string& text);
// strtol base 10 of the leading number; 0 for null or no number.
int GetIntValue(const char* text);
// strtod of the leading number; 0 for null or no number.
double GetDoubleValue(const char* text);

// True for carriage return and line feed.
bool RNRemover(char c);
// Keeps what follows the first "="; a text without "=" stays as it is.
void GetCuttingText(std::string& text);
// Removes every CR and LF, then GetCuttingText.
void PrepareValue(std::string& text);

// count letters A-Z from rand(), which is re-seeded at each call with its
// next output plus the current time.
std::string generateRandomString(int count);
// Half away from zero to decimals places, with a nudge of 0.001 / 10^decimals:
// Round(2.3449999, 3) == 2.345, Round(-1.5, 0) == -2.
double Round(double value, int decimals);
// The pieces between occurrences of delimiter (never empty): an empty piece
// before a leading delimiter and between neighbours, no empty last piece,
// nothing for the empty text.
std::vector<std::string> split(const std::string& text, const std::string& delimiter);
// "https://" when use_ssl, else "http://".
std::string GetHTTP(bool use_ssl);
