/*
 * Fills one in-memory map from a spreadsheet or a semicolon-separated text file and answers
 * lookups by object number. Both loaders empty the map first, turn each usable row into an entry
 * and store it under its padded number; lookups pad the same way, so differently padded spellings
 * meet. Loading takes no lock, so it must be over before other threads look anything up. Returned
 * pointers refer into the map and last until it is cleared.
 */
#include "object_directory.h"

#include <freexl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "linux-common/helpers.h"

std::map<std::string, INFO_DATA> ginfo;

namespace {

constexpr size_t kKeyWidth = 16;
constexpr int kMaxDatLine = 4094;
constexpr size_t kMaxNumberText = 127;

template <size_t N>
void SetText(char (&field)[N], const std::string& value) {
  // Cuts a value that is too long to N - 1 bytes and always ends it with a zero.
  snprintf(field, N, "%s", value.c_str());
}

bool FileExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// emplace leaves an existing key alone, so of rows numbered "12" and "0012" the first one read is
// kept.
void Add(const INFO_DATA& entry) { ginfo.emplace(entry.paddedNumber, entry); }

// Column col of row, or false when the sheet has no such cell.
bool Cell(const void* handle, unsigned row, unsigned short col, unsigned short columns,
          FreeXL_CellValue* cell) {
  // columns is a count: the last valid index is columns - 1.
  if (col >= columns) return false;
  return freexl_get_cell_value(handle, row, col, cell) == FREEXL_OK;
}

// "," is a decimal point, as a Russian spreadsheet or text file writes it.
std::string DecimalPoints(std::string text) {
  for (char& c : text)
    if (c == ',') c = '.';
  return text;
}

// A spreadsheet coordinate: a number cell's text, or a text cell's.
double Coordinate(const std::string& text) { return Round(GetDoubleValue(DecimalPoints(text).c_str()), 6); }

// A decimal number of objects.dat: at most 127 characters looked at.
double DatNumber(std::string text) {
  if (text.size() > kMaxNumberText) text.resize(kMaxNumberText);
  return GetDoubleValue(DecimalPoints(text).c_str());
}

// fgets keeps the line end, which would otherwise stay in the last field.
void RemoveLineEnds(std::string& field) {
  std::string kept;
  for (char c : field)
    if (c != '\r' && c != '\n') kept += c;
  field.swap(kept);
}

}  // namespace

std::string Paddle(const char* number) {
  if (!number) return "";
  std::string s = number;
  // "1234" becomes "0000000000001234".
  if (s.size() < kKeyWidth) s.insert(0, kKeyWidth - s.size(), '0');
  return s;
}

std::string TextConvert(const char* text) { return text ? text : ""; }

std::string GetValue(const FreeXL_CellValue& cell, bool decimals) {
  char b[64];
  switch (cell.type) {
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
      return TextConvert(cell.value.text_value);
    case FREEXL_CELL_INT:
      snprintf(b, sizeof b, "%d", cell.value.int_value);
      return b;
    case FREEXL_CELL_DOUBLE:
      if (decimals) {
        snprintf(b, sizeof b, "%f", cell.value.double_value);
      } else {
        // An object number may be stored as floating point: 1234.0 must give "1234" to match the
        // key that lookups build.
        double whole = std::trunc(cell.value.double_value);
        if (whole == 0) whole = 0;  // no "-0"
        snprintf(b, sizeof b, "%.0f", whole);
      }
      return b;
    default:  // empty, date, date-time, time
      return "";
  }
}

int LoadDataFromExcel(const char* path) {
  // Emptied before the open, so a failure from -1 to -6 leaves no entries of an earlier load.
  ClearInfo();
  const void* handle = nullptr;
  int ret = freexl_open(path, &handle);
  if (ret != FREEXL_OK) {
    printf("Excel-file error open: %d\n", ret);
    if (handle) freexl_close(handle);  // a failed open may still hold memory
    return -1;
  }
  if (!handle) {
    printf("(XLS) Null workbook handle");
    return -2;
  }
  unsigned int info = 0;
  ret = freexl_get_info(handle, FREEXL_BIFF_VERSION, &info);
  if (ret != FREEXL_OK) {
    printf("(XLS) GET_INFO ERROR for BIFF version: %d\n", ret);
    freexl_close(handle);
    return -3;
  }
  if (info != FREEXL_BIFF_VER_8) {
    printf("(XLS) Unexpected BIFF version: %d\n", info);
    freexl_close(handle);
    return -4;
  }
  ret = freexl_select_active_worksheet(handle, 0);
  if (ret != FREEXL_OK) {
    printf("(XLS) Error setting active worksheet: %d\n", ret);
    freexl_close(handle);
    return -5;
  }
  unsigned int rows = 0;
  unsigned short columns = 0;
  ret = freexl_worksheet_dimensions(handle, &rows, &columns);
  if (ret != FREEXL_OK) {
    printf("(XLS) Error getting worksheet dimensions: %d\n", ret);
    freexl_close(handle);
    return -6;
  }
  // Row 0 and column 0 are not read; a row without a number in column 1 is skipped.
  for (unsigned row = 1; row < rows; ++row) {
    FreeXL_CellValue cell;
    if (!Cell(handle, row, 1, columns, &cell)) continue;
    std::string number = GetValue(cell, false);
    if (number.empty()) continue;
    // Zeroed, so a missing cell leaves an empty text or a coordinate of 0.
    INFO_DATA entry{};
    SetText(entry.number, number);
    // Padded from the stored number, so the key agrees with the text kept in the entry even after
    // a cut.
    SetText(entry.paddedNumber, Paddle(entry.number));
    if (Cell(handle, row, 2, columns, &cell)) SetText(entry.text, GetValue(cell, false));
    if (Cell(handle, row, 3, columns, &cell)) SetText(entry.address1, GetValue(cell, false));
    if (Cell(handle, row, 4, columns, &cell)) SetText(entry.address2, GetValue(cell, false));
    if (Cell(handle, row, 5, columns, &cell)) entry.longitude = Coordinate(GetValue(cell, true));
    if (Cell(handle, row, 6, columns, &cell)) entry.latitude = Coordinate(GetValue(cell, true));
    Add(entry);
  }
  ret = freexl_close(handle);
  if (ret != FREEXL_OK) {
    printf("(XLS) CLOSE ERROR: %d\n", ret);
    return -7;
  }
  return 0;
}

int LoadDataFromDAT(const char* path) {
  ClearInfo();
  // Read-only: a file the program may only read is still its directory.
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, fclose);
  std::vector<char> line(kMaxDatLine + 1);
  while (fgets(line.data(), static_cast<int>(line.size()), f)) {
    if (line[0] == '\0') continue;
    std::vector<std::string> fields = split(line.data(), ";");
    for (std::string& field : fields) RemoveLineEnds(field);
    // Fields 0 to 6 must be there, with field 0 unused: "x;1234;Shop;Main St;2;37,5;55,7" gives
    // number 1234, longitude 37.5 and latitude 55.7.
    if (fields.size() < 7 || fields[1].empty()) continue;
    INFO_DATA entry{};
    SetText(entry.number, fields[1]);
    SetText(entry.paddedNumber, Paddle(entry.number));
    SetText(entry.text, fields[2]);
    SetText(entry.address1, fields[3]);
    SetText(entry.address2, fields[4]);
    entry.longitude = DatNumber(fields[5]);
    entry.latitude = DatNumber(fields[6]);
    Add(entry);
  }
  return 0;
}

void LoadObjectDirectory() {
  // Any nonzero result, even -7 after all rows were read, falls through to the text file, whose
  // loader clears the map again. Without that file the map stays as the spreadsheet left it.
  if (FileExists(kObjectsXls) && LoadDataFromExcel() == 0) return;
  if (FileExists(kObjectsDat)) LoadDataFromDAT();
}

void ClearInfo() { ginfo.clear(); }

const INFO_DATA* GetInfoText(const char* number) {
  if (!number) return nullptr;
  auto it = ginfo.find(Paddle(number));
  return it == ginfo.end() ? nullptr : &it->second;
}
