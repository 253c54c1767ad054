// Why a Windows program's settings file gave it no settings, in one console
// line that names the file where the program looked for it. The codes a
// program prints for its settings stay as they are; this line comes with
// them, so that a missing file is not taken for a missing key.
#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

// What is wrong with the settings file `file_name`, named with its folder
// as the program hands it to GetPrivateProfileStringA (".\Setup.ini": the
// working folder). A bare name is not for this check: Windows looks for
// it in the Windows folder, which the line would not name.
// One line without its line end, the file's full path in it:
//   Settings file "\srv\korda\Setup.ini" is missing (looked for in folder "\srv\korda")
//   Settings file "..." cannot be read (error 5: access denied)
//   Settings file "..." is a folder, not a file
//   Settings file "..." is no regular file
//   Settings file "..." has no section [Korda], [OTHER]
// "cannot be read" is said when the file cannot be opened and when a read
// of it fails (the file is read to its end); "is no regular file" for a
// pipe or a device, which is looked at without a read and without waiting.
// The sections are those of `sections` that the file lacks (names compare
// without regard to case, as the reads do). "" when the file can be read
// and holds every one of them: then a key is what is missing.
std::string DescribeSettingsFile(const char* file_name, const std::vector<std::string>& sections);

// Where a service installed from this executable reads the settings file
// `file_name` (given as the program reads it, ".\Setup.ini"): its
// executable's folder, which a service makes its working folder whatever
// folder "/install" ran in. "" when the executable's path cannot be had or
// is MAX_PATH characters or longer (a service cannot go to such a folder).
std::string SettingsFileBesideExecutable(const char* file_name);

// The line "/install" prints for each settings file before it installs, so
// that an operator who runs it from another folder learns which file the
// service will read (path: from SettingsFileBesideExecutable; file_name
// names the file when that gave none):
//   Settings file "C:\srv\korda\Setup.ini" is there: the installed service reads its settings from it
//   Settings file "C:\srv\korda\Setup.ini" is missing (looked for in folder "C:\srv\korda"): the installed
//     service will find no settings
// and DescribeSettingsFile's "cannot be read (...)", "is a folder, not a
// file" or "is no regular file" with the same end. Only the file itself is
// looked at: a missing section or key is said by the service when it reads
// them.
std::string InstalledSettingsLine(const char* file_name, const std::string& path);

// One program's settings file and the sections its reader cannot do
// without, for the line after a failed read. Callers may share it.
class SettingsFileCheck {
 public:
  SettingsFileCheck(const char* file_name, std::initializer_list<const char*> sections);

  // DescribeSettingsFile's line when it is not the one this check gave
  // last, else "". A read that is repeated (the entry routine and the run,
  // or a run started again every few seconds) says it once, and again only
  // when the file's state changes: a file that appears without its
  // sections, or one that was put right and is lost again.
  std::string NewProblem();

 private:
  std::mutex lock_;
  const std::string file_name_;
  const std::vector<std::string> sections_;
  std::string said_;  // guarded by lock_
};
