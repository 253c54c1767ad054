/*
 * Turns one alarm record into INI text and back, and puts that text on disk. Writing builds the
 * whole text in memory first, then either writes straight to the caller's path or goes through a
 * randomly named temporary file that is renamed into the spool folder. Reading fetches each key
 * separately and builds a record only when the required ones have text. The random generator's
 * lock is the only state the calls share.
 */
#include "services/KD112/alarm_file.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "frame/directory.h"
#include "frame/md5.h"
#include "frame/safe_number.h"
#include "platform/win32/portable.h"
#include "platform/win32/win32.h"
#include "services/KD112/alarm_text.h"

namespace {

const char kSaveFolder[] = "savealarms";

// rand() is not thread-safe; the poller and the archive writers draw names.
std::mutex random_lock;

void EnsureFolder(const char* folder) {
  if (!DirectoryExists(folder)) CreateDirectoryA(folder, nullptr);
}

// 1 written, 0 created but not (fully) written, -1 not created.
int WriteWhole(const char* path, const std::string& text) {
  // Binary mode keeps the LF line ends as they are.
  FILE* file = std::fopen(korda::NativePath(path).c_str(), "wb");
  if (!file) return -1;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The call stands left of && so that it runs even after a failed write; likewise the close
  // below, which must release the file either way.
  written = std::fflush(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  return written ? 1 : 0;
}

std::string NewName(const char* extension) {
  char random[129];
  MakeRandomName(random, 128);
  return Md5Hex(random) + extension;
}

}  // namespace

// buffer must hold n + 1 bytes, as in NewName with 129 for 128.
void MakeRandomName(char* buffer, int n) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::lock_guard<std::mutex> hold(random_lock);
  for (int i = 0; i < n; ++i) buffer[i] = kLetters[std::rand() % 62];
  buffer[n] = '\0';
}

// OneLine keeps a line break inside a value from starting a forged key or section. Coordinates get
// five decimals, so 37.6 becomes "LNG=37.60000".
std::string AlarmFileText(const ALARMRECORD& record) {
  char number[64];
  std::string text = "[MAIN]\n";
  std::snprintf(number, sizeof number, "%d", record.PID);
  text += std::string("PID=") + number + "\n";
  text += "JID=" + OneLine(record.JID) + "\n";
  text += "NAME=" + OneLine(record.NAME) + "\n";
  text += "DESCR=" + OneLine(record.DESCR) + "\n";
  text += "DTREG=" + OneLine(record.DTREG) + "\n";
  if (!record.CARDID.empty()) text += "CARDID=" + OneLine(record.CARDID) + "\n";
  std::snprintf(number, sizeof number, "%.5f", record.LNG);
  text += std::string("LNG=") + number + "\n";
  std::snprintf(number, sizeof number, "%.5f", record.LAT);
  text += std::string("LAT=") + number + "\n";
  return text;
}

int WriteAlarmFile(const ALARMRECORD& record, const char* path) {
  EnsureFolder(kSaveFolder);
  std::string text = AlarmFileText(record);
  // The caller's path is written in place, without the temporary name or the retries.
  if (path) return WriteWhole(path, text);

  // The scan takes only "*.alm": the text is complete and on disk before the
  // name appears, and the flag in the alarm database is reset only then.
  std::string temporary = std::string(kSaveFolder) + "\\" + NewName(".tmp");
  int result = WriteWhole(temporary.c_str(), text);
  if (result != 1) {
    DeleteFileA(temporary.c_str());
    return result;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string final_path = std::string(kSaveFolder) + "\\" + NewName(".alm");
    if (MoveFileExA(temporary.c_str(), final_path.c_str(), MOVEFILE_WRITE_THROUGH)) return 1;
    // Only a taken name is worth another draw; any other error would meet the next name too.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  DeleteFileA(temporary.c_str());
  return 0;
}

std::unique_ptr<ALARMRECORD> ReadAlarmFile(const char* path) {
  if (!path) return nullptr;
  // Room for the longest text the poller reads from a column (1023
  // characters) and one more: a value that fills the buffer was cut.
  const DWORD kField = 1025;
  char pid[kField], jid[kField], name[kField], descr[kField], dtreg[kField], lng[kField], lat[kField];
  GetPrivateProfileStringA("MAIN", "PID", "", pid, kField, path);
  DWORD jid_length = GetPrivateProfileStringA("MAIN", "JID", "", jid, kField, path);
  GetPrivateProfileStringA("MAIN", "NAME", "", name, kField, path);
  GetPrivateProfileStringA("MAIN", "DESCR", "", descr, kField, path);
  GetPrivateProfileStringA("MAIN", "DTREG", "", dtreg, kField, path);
  GetPrivateProfileStringA("MAIN", "LNG", "", lng, kField, path);
  GetPrivateProfileStringA("MAIN", "LAT", "", lat, kField, path);
  // The empty defaults make a missing key and an empty value look alike here.
  if (!pid[0] || !jid[0] || !dtreg[0]) return nullptr;
  std::unique_ptr<ALARMRECORD> record(new ALARMRECORD());
  record->PID = SafeAtoi(pid);
  record->JID = jid;
  // The returned length excludes the terminator, so a cut value reports 1024; a JID of exactly
  // 1024 characters is flagged too.
  record->JIDCUT = jid_length >= kField - 1;
  record->NAME = name;
  record->DESCR = descr;
  record->DTREG = dtreg;
  // Empty text converts to 0, so missing coordinates read as 0.
  record->LNG = std::strtod(lng, nullptr);
  record->LAT = std::strtod(lat, nullptr);
  return record;
}
