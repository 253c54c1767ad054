#include "program.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cid_codes.h"
#include "linux-common/guarded.h"
#include "linux-common/helpers.h"
#include "linux-common/log_channel.h"
#include "linux-common/log_cleaner.h"
#include "linux-common/program_hooks.h"
#include "linux-common/settings_file.h"
#include "linux-common/ssl_init.h"
#include "linux-common/stop_handler.h"
#include "object_directory.h"
#include "program_log.h"
#include "program_state.h"
#include "receiver.h"
#include "settings.h"
#include "spool_file.h"
#include "spool_reader.h"

namespace {

constexpr const char kSetupFile[] = "Setup.ini";
constexpr int kStopGraceSeconds = 2;
// LoadParams' result for a PORT or IP that cannot be used (program.h).
constexpr int kUnusableListenSetting = -5;

// Descriptors 0 to 2 must be taken: otherwise the listening socket or an
// accepted connection could become "standard output" and receive our prints.
void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

int64_t DeleteOldLogsInDays() { return gp.DELETEOLDLOGSINDAYS; }

// The line on what is wrong with the settings file itself, when something is.
void SaySettingsFileProblem(const char* name, int parse, std::initializer_list<const char*> sections = {}) {
  std::string problem = DescribeSettingsFile(name, parse, sections);
  if (!problem.empty()) printf("%s\n", problem.c_str());
}

// Start-up warnings for settings that silently drop alarms or expose secrets.
void WarnAboutSettings() {
  if (gp.USEALARMVOCABULARY == 1 && Ademco_CID_Codes.empty()) {
    const char* text =
        "Warning: USEALARMVOCABULARY=1 and no code table (%s): every event is acknowledged and "
        "dropped!\n";
    printf(text, kCidCodesFile);
    MyLogFunction(text, kCidCodesFile);
  }
  for (int n = 0; n < kNodeCount; ++n) {
    const SENDERCLIENT& node = gp.nodes[n];
    if (!node.USESSL && node.AUTHUSERPASSWORD[0] != '\0')
      MyLogFunction("Warning: [NODE112_%d] sends its password without TLS (USESSL=0)!\n", n + 1);
  }
}

int LoadParams() {
  clearlogmemory();
  srand(static_cast<unsigned>(time(nullptr)));
  setlocale(LC_NUMERIC, "POSIX");
  memset(&gp, 0, sizeof gp);
  // Setup.ini is read before logs/ and data/ are made, so that a listening
  // setting that cannot be used ends the program having created nothing.
  int parse = ParseSettingsFile(kSetupFile, inihandler, nullptr);
  bool parsed = parse == 0;
  if (parsed && UnusableListenSetting()) {
    // A file without [MAIN] leaves PORT unset.
    SaySettingsFileProblem(kSetupFile, parse, {"MAIN"});
    return kUnusableListenSetting;
  }
  if (prepareLog() != 0) return -1;
  if (!parsed) {
    // Before the code's own text, which the next line of main continues.
    SaySettingsFileProblem(kSetupFile, parse);
    printf("Bad ini-file!");
    return -2;
  }
  int codes = LoadAdemcoCodes();
  if (codes != 1) {
    printf("LoadCID - %s = %d\n", "error code", codes);
    // The loader's 0 means it broke off: that must not pass for success.
    return codes == 0 ? -3 : codes;
  }
  if (DirectoryExists(kSpoolDir)) return 0;
  mode_t old = umask(0);
  int made = mkdir(kSpoolDir, 0774);
  umask(old);
  if (made == 0) {
    printf("Created directory '%s'\n", kSpoolDir);
    return 0;
  }
  printf("Can't create directory '%s'\n", kSpoolDir);
  return DirectoryExists(kSpoolDir) ? 0 : -4;
}

}  // namespace

int loadparams() { return RunGuarded(LoadParams, -10, -20); }

void Stop() {
  static std::once_flag once;
  std::call_once(once, [] {
    RunGuarded([] {
      terminated = true;
      sleep(kStopGraceSeconds);
      int s = socket_desc.exchange(-1);
      if (s >= 0) {
        shutdown(s, SHUT_RDWR);  // wakes the accept loop
        close(s);
      }
      // The code table, the object map and the directory stay: connection
      // threads and a reader in the middle of a card may still read them,
      // and the process ends right after this.
      MyLogFunction("%s ", "Quit of program is successfull!\n");
      clearlogmemory();
      printf("Quit of program is successfull!\n");
      fflush(stdout);
    });
  });
}

namespace {

// The program proper, from the settings to the end of the readers.
int Run() {
  int result = loadparams();
  if (result == kUnusableListenSetting) {
    // Listening on a port or address the settings did not name would take
    // frames nobody sends there: the program ends instead. No log channel
    // is open yet: the console line is the only one.
    const char* key = UnusableListenSetting();
    const char* value = strcmp(key, "PORT") == 0 ? gp.PORTTEXT : gp.IP;
    const char* wanted = strcmp(key, "PORT") == 0 ? "a port number from 1 to 65535" : "a dotted IPv4 address";
    printf("Setting [MAIN] %s=\"%s\" is not %s: the receiver does not start!\n", key, value, wanted);
    fflush(stdout);
    return -1;
  }
  if (result != 0) {
    printf("Load params is bad ![%d]\n", result);
    return -1;
  }
  WarnAboutSettings();
  RemoveIncompleteSpoolFiles();
  LoadObjectDirectory();
  if (InitSSL())
    MyLogFunction("SSL library is loaded successfully !\n");
  else
    MyLogFunction("SSL library is not loaded !\n");
  MyLogFunction("Load params is successfully !\n");
  MyLogFunction("Service is started !\n");
  InstallStopHandler();

  int count = gp.THREADCOUNT == 0 ? 1 : gp.THREADCOUNT;
  if (count < 0) throw std::length_error("THREADCOUNT is negative: no spool readers");
  std::vector<std::thread> readers;
  readers.reserve(static_cast<size_t>(count));
  std::thread cleaner(WorkWithLogs, nullptr);
  for (int i = 0; i < count; ++i) readers.emplace_back(WorkReader, nullptr);

  if (!terminated) PrepareServer(gp.PORT);
  // The listener could not start (or has ended): the readers and the log
  // cleaner go on until a stop signal comes.
  sleep(1);
  cleaner.join();
  for (std::thread& reader : readers) reader.join();
  // The readers end only once a stop signal set the flag: that signal's
  // thread runs Stop and ends the process with status 1. Stop waits for
  // it here, and the pause keeps main's own end from racing that exit.
  Stop();
  sleep(5);
  return result;
}

}  // namespace

int RunSurgard112() {
  OpenStandardDescriptors();
  IgnoreSigpipe();
  ProgramHooks hooks;
  hooks.terminated = &terminated;
  hooks.log = MyLogFunction;
  hooks.delete_old_logs_in_days = DeleteOldLogsInDays;
  hooks.stop = Stop;
  SetProgramHooks(hooks);
  return RunGuarded(Run, -100, -200);
}
