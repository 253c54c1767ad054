// A Windows program run as a service of the stand-in service manager, the
// way an operator runs it: a copy of the executable in a folder of its own
// (with blanks in its path) beside the Setup.ini the test writes there,
// installed and started with "/install" run in that folder. The manager
// starts the service in "/", as Windows starts one in its system folder, so
// only what the program itself finds beside its executable is read.
#pragma once

#include <string>
#include <vector>

#include "testsupport.h"

namespace korda::test {

class InstalledService {
 public:
  // program: the executable to copy; name: the service name (INNER_NAME of
  // the Setup.ini); env: more environment for the program (the service runs
  // with the environment of its "/install"). korda_sc is $KORDA_SC.
  InstalledService(const std::string& program, const std::string& name,
                   const std::vector<std::string>& env = {});
  // Stops the service, uninstalls it (no restart follows) and kills the
  // process its status record still names.
  ~InstalledService();
  InstalledService(const InstalledService&) = delete;
  InstalledService& operator=(const InstalledService&) = delete;

  // The folder of the copy, where the test puts Setup.ini and what else the
  // program reads.
  const std::string& folder() const { return folder_; }
  // "/install" in the folder.
  ProcessResult Install();
  // The state line of korda_sc query ("4 RUNNING"), or what it printed.
  std::string State();
  // The console output of the service (scm/<name lower-cased>.log).
  std::string Log() const;
  // korda_sc <command> <name>: stop, history ...
  ProcessResult Control(const std::string& command) { return Sc(command); }

 private:
  ProcessResult Sc(const std::string& command);

  TempDir dir_, root_;
  std::string folder_, exe_, name_;
  std::vector<std::string> env_;
};

// The codes of a console text's "error code = N" and "Error code [N]" lines
// (either case of the first letter), in order; "?" for one that names no
// number.
std::vector<std::string> ErrorCodes(const std::string& console);
// True when the console text has no error code line (code null), or has
// some and each names that code.
bool OnlyErrorCode(const std::string& console, const char* code);

}  // namespace korda::test
