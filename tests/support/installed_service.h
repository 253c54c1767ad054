// A Windows program run as a service of the stand-in service manager, the
// way an operator runs it: a copy of the executable in a folder of its own
// (with blanks in its path) beside the Setup.ini the test writes there,
// installed and started with "/install" run in that folder. The manager
// starts the service in "/", as Windows starts one in its system folder, so
// only what the program itself finds beside its executable is read.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace korda::test {

// The state line of a korda_sc report ("4 RUNNING"), or "no state: " and
// what it printed.
std::string ScState(const ProcessResult& sc);

class InstalledService {
 public:
  // program: the executable to copy; name: the service name (INNER_NAME of
  // the Setup.ini); env: more environment for the program (the service runs
  // with the environment of its "/install"). korda_sc is $KORDA_SC.
  InstalledService(const std::string& program, const std::string& name,
                   const std::vector<std::string>& env = {});
  // Ends the service as ServiceEnd does.
  ~InstalledService();
  InstalledService(const InstalledService&) = delete;
  InstalledService& operator=(const InstalledService&) = delete;

  // The folder of the copy, where the test puts Setup.ini and what else the
  // program reads.
  const std::string& folder() const { return folder_; }
  // "/install" in the folder.
  ProcessResult Install();
  // "/install" run in another folder (with the settings it names the
  // service by); the end's "/uninstall" runs there too.
  ProcessResult Install(const std::string& from);
  // The copy with args ("/stop" ...) in the folder, with the service's
  // environment.
  ProcessResult Run(const std::vector<std::string>& args);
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
  std::string install_folder_;  // where "/install" ran
  std::vector<std::string> env_;
};

// The processes, this one left out, that run with KORDA_WINPORT_ROOT=root:
// the services of that stand-in (the service manager runs one with the
// environment of its start) and whatever they and the test's commands
// started. A stand-in folder of the test's own names only its processes.
std::vector<pid_t> StandInProcesses(const std::string& root);
// Kills those processes, and any that a restart brings meanwhile, until none
// is left; false when some still run after a minute.
bool KillStandInProcesses(const std::string& root);

// Ends, when it goes, the service `name` that a test installs by running
// exe "/install" in folder with env (env names the stand-in folder as
// KORDA_WINPORT_ROOT, else the test's own is meant), however the test ends,
// an ASSERT too: a stop, "/uninstall" (a service that has not stopped is
// only marked, but no restart follows it), then every process of the
// stand-in is killed, so that none outlives the test and its folders. Made
// before the "/install", destroyed before those folders.
class ServiceEnd {
 public:
  ServiceEnd(std::string exe, std::string folder, std::string name, std::vector<std::string> env);
  ~ServiceEnd();
  ServiceEnd(const ServiceEnd&) = delete;
  ServiceEnd& operator=(const ServiceEnd&) = delete;

 private:
  std::string exe_, folder_, name_;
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
