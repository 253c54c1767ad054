// The object directory: what a Surgard account stands for (number, text,
// address lines, coordinates). Loaded once at start-up from objects.xls or
// objects.dat, read-only afterwards, so readers take no lock.
#pragma once

#include <map>
#include <string>

struct FreeXL_CellValue_str;

struct INFO_DATA {
  char paddedNumber[256];  // the key: number left-padded with "0" to 16
  char number[256];        // as written in the source
  char text[1025];
  char address1[1025];
  char address2[1025];
  double longitude;
  double latitude;
};

// Padded number to entry; the first entry for a key stays.
extern std::map<std::string, INFO_DATA> ginfo;

constexpr const char kObjectsXls[] = "objects.xls";
constexpr const char kObjectsDat[] = "objects.dat";

// Left-pads with "0" to 16 characters; longer texts unchanged; null gives "".
std::string Paddle(const char* number);

// 0, or -1 (not a workbook) .. -7 (close failed), see the messages printed.
int LoadDataFromExcel(const char* path = kObjectsXls);
// Always 0; a file that cannot be opened leaves the directory empty.
int LoadDataFromDAT(const char* path = kObjectsDat);
// The spreadsheet when it loads, else the text file when it exists.
void LoadObjectDirectory();
void ClearInfo();

// A cell as text: texts as they are, integers "%d", floating point "%f"
// with decimals or cut toward zero without, dates and empty cells "".
std::string GetValue(const FreeXL_CellValue_str& cell, bool decimals);
std::string TextConvert(const char* text);

// The entry of an object number (any padding), or null.
const INFO_DATA* GetInfoText(const char* number);
