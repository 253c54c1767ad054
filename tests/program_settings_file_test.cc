// Every program that starts without a usable settings file says which file
// it looked for, in which folder, and why it gave nothing (missing, a
// folder, unreadable, no section the program needs, malformed), once,
// beside the codes and lines it printed before, which stay as they were.
// Whether it runs on or ends is each program's own and does not change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "installed_service.h"
#include "testsupport.h"

namespace {

using korda::test::BackgroundProcess;
using korda::test::Count;
using korda::test::InstalledService;
using korda::test::ProcessResult;
using korda::test::ReadFile;
using korda::test::TempDir;
using korda::test::WaitFor;
using korda::test::WriteFile;

constexpr std::chrono::seconds kLimit(60);

std::string Env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

// A folder as the Windows stand-in names it: backslashes, no drive.
std::string WindowsForm(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string Missing(const std::string& folder, const std::string& file, bool windows) {
  std::string f = windows ? WindowsForm(folder) : folder;
  return "Settings file \"" + f + (windows ? "\\" : "/") + file + "\" is missing (looked for in folder \"" + f + "\")";
}

std::string Head(const std::string& folder, const std::string& file, bool windows) {
  return "Settings file \"" + (windows ? WindowsForm(folder) + "\\" : folder + "/") + file + "\" ";
}

// One program in a folder of its own with a state folder of its own; its
// console goes to a file that the test reads as it grows.
class ProgramRun {
 public:
  ProgramRun(const std::string& program, const std::vector<std::string>& args) : program_(program), args_(args) {}
  // After the folder holds what the case gives it.
  void Start() {
    process_ = std::make_unique<BackgroundProcess>(Env("KORDA_PROGRAM_" + program_), args_, dir_.path(),
                                                   log_.File("console.txt"),
                                                   std::vector<std::string>{"KORDA_WINPORT_ROOT=" + root_.path()});
  }
  const TempDir& dir() const { return dir_; }
  std::string Out() const { return ReadFile(log_.File("console.txt")); }
  // True once every text is in the console, or the program has ended.
  bool Has(const std::vector<std::string>& texts) {
    std::string out = Out();
    for (const std::string& text : texts)
      if (out.find(text) == std::string::npos) return !process_->Running();
    return true;
  }
  bool Running() { return process_->Running(); }
  int Stop() { return process_->Stop(SIGKILL, std::chrono::seconds(10)); }

 private:
  const std::string program_;
  const std::vector<std::string> args_;
  TempDir dir_, root_, log_;
  std::unique_ptr<BackgroundProcess> process_;
};

TEST(ProgramSettingsFile, AStartWithoutItsFileNamesItAndWhereItLooked) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* file;
    bool windows;
    std::vector<std::string> codes;  // what it printed before, unchanged
    bool runs_on;
    bool repeats;  // its run is started again every 5 s: the line is said once
  } cases[] = {
      {"KD112", {"/app"}, "Setup.ini", true, {"Error code [-1]\r\n", "Service:  False!\n"}, false, false},
      {"KDOmrekService", {"/app"}, "Setup.ini", true, {"error code = -1\n", "Error code [-1]\r\n"}, false, false},
      {"TavrelVostan", {"/app"}, "Setup.ini", true, {"error code = -1\n", "Error code [-1]\r\n"}, true, false},
      {"PelmarkService", {"/app"}, "Setup.ini", true, {"error code = -1\nerror code = -1\n"}, true, false},
      {"KDRadiation", {"/app"}, "Global.ini", true, {"start service\n", "   -1\r\n"}, true, true},
      {"Telvar", {"/app"}, "Global.ini", true, {"start service\n-1\r\n"}, true, true},
      {"surgard112", {}, "Setup.ini", false, {"Bad ini-file!Load params is bad ![-2]\n"}, false, false},
      {"eventpoll112", {}, "Setup.ini", false, {"Bad ini-file!Load params is bad ![-2]\n"}, false, false},
  };
  // All at once: the repeating ones take two of their 5 s rounds.
  std::vector<std::unique_ptr<ProgramRun>> runs;
  for (const Case& c : cases) {
    runs.push_back(std::make_unique<ProgramRun>(c.program, c.args));
    runs.back()->Start();
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    ProgramRun& run = *runs[i];
    SCOPED_TRACE(c.program);
    const std::string line = Missing(run.dir().path(), c.file, c.windows);
    std::vector<std::string> wanted = c.codes;
    wanted.push_back(line);
    EXPECT_TRUE(WaitFor([&] { return run.Has(wanted); }, kLimit)) << run.Out();
    if (c.repeats) {
      // The second run has printed its code once the third one starts.
      EXPECT_TRUE(WaitFor([&] { return Count(run.Out(), "start service") >= 3 || !run.Running(); }, kLimit));
    }
    if (!c.runs_on) {
      EXPECT_TRUE(WaitFor([&] { return !run.Running(); }, kLimit));
    }
    EXPECT_EQ(c.runs_on, run.Running());
    std::string out = run.Out();
    for (const std::string& code : c.codes) EXPECT_NE(std::string::npos, out.find(code)) << out;
    EXPECT_EQ(1u, Count(out, line)) << out;
    EXPECT_EQ(1u, Count(out, "Settings file")) << out;
    if (c.repeats) {
      EXPECT_GE(Count(out, "-1\r\n"), 2u) << out;
    }
    run.Stop();
  }
}

TEST(ProgramSettingsFile, AFileWithoutTheSectionsItNeedsNamesThem) {
  // The service names are there, nothing else: the codes say the first key.
  ProgramRun kd112("KD112", {"/app"});
  WriteFile(kd112.dir().File("Setup.ini"), "[SERVICE]\r\nINNER_NAME=a\r\nDISPLAY_NAME=b\r\nEVENT_SOURCE=c\r\n");
  ProgramRun tavrel("TavrelVostan", {"/app"});
  WriteFile(tavrel.dir().File("Setup.ini"), "[Service]\r\nINNER_NAME=a\r\nDISPLAY_NAME=b\r\nEVENT_SOURCE=c\r\n"
                                            "[main]\r\nDBGLEVEL=0\r\n");
  // A key missing from a section that is there: the code alone says it.
  ProgramRun omrek("KDOmrekService", {"/app"});
  WriteFile(omrek.dir().File("Setup.ini"), "[SERVICE]\r\nINNER_NAME=a\r\nDISPLAY_NAME=b\r\nEVENT_SOURCE=c\r\n"
                                           "[MAIN]\r\n[SENDER]\r\nKDSERVER=x\r\n");
  struct Case {
    ProgramRun* run;
    std::string code, said;
  } cases[] = {
      {&kd112, "Error code [-4]\r\n",
       Head(kd112.dir().path(), "Setup.ini", true) + "has no section [MAIN], [SENDER], [KordaDB]\n"},
      {&tavrel, "Error code [-5]\r\n",
       Head(tavrel.dir().path(), "Setup.ini", true) + "has no section [READDATABASE], [LISTEN_ADDRESS]\n"},
      {&omrek, "Error code [-4]\r\n", ""},
  };
  for (ProgramRun* run : {&kd112, &tavrel, &omrek}) run->Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + c.said);
    std::vector<std::string> wanted = {c.code};
    if (!c.said.empty()) wanted.push_back(c.said);
    EXPECT_TRUE(WaitFor([&] { return c.run->Has(wanted); }, kLimit)) << c.run->Out();
    std::string out = c.run->Out();
    EXPECT_NE(std::string::npos, out.find(c.code)) << out;
    EXPECT_EQ(c.said.empty() ? 0u : 1u, Count(out, "Settings file")) << out;
    if (!c.said.empty()) {
      EXPECT_NE(std::string::npos, out.find(c.said)) << out;
    }
    c.run->Stop();
  }
}

TEST(ProgramSettingsFile, ARepeatedRunSaysEachStateOfTheFileOnce) {
  ProgramRun run("KDRadiation", {"/app"});
  run.Start();
  const std::string folder = run.dir().path();
  const std::string missing = Missing(folder, "Global.ini", true);
  ASSERT_TRUE(WaitFor([&] { return run.Has({missing}); }, kLimit)) << run.Out();
  // The file comes, with its service names only.
  WriteFile(run.dir().File("Global.ini"), "[SERVICE]\r\nINNER_NAME=a\r\nDISPLAY_NAME=b\r\n");
  const std::string sections = Head(folder, "Global.ini", true) + "has no section [Korda], [OTHER], [FTP_ADDRESS]";
  ASSERT_TRUE(WaitFor([&] { return run.Has({sections}); }, kLimit)) << run.Out();
  size_t starts = Count(run.Out(), "start service");
  EXPECT_TRUE(WaitFor([&] { return Count(run.Out(), "start service") >= starts + 2; }, kLimit));
  // Lost again: said again.
  std::remove(run.dir().File("Global.ini").c_str());
  EXPECT_TRUE(WaitFor([&] { return Count(run.Out(), missing) == 2; }, kLimit)) << run.Out();
  std::string out = run.Out();
  EXPECT_EQ(1u, Count(out, sections)) << out;
  EXPECT_EQ(3u, Count(out, "Settings file")) << out;
  EXPECT_TRUE(run.Running());
  run.Stop();
}

TEST(ProgramSettingsFile, ARelaysMalformedOrSectionlessFileIsToldApart) {
  struct Case {
    const char* program;
    const char* file;
    std::string content;  // Setup.ini as given
    std::string code;     // the line it printed before, unchanged
    std::string said;     // after the file's name
  } cases[] = {
      {"surgard112", "Setup.ini", "[MAIN]\nPORT=1\nthis is no key\n", "Bad ini-file!Load params is bad ![-2]\n",
       "is malformed at line 3: not a section header, a key or a comment\n"},
      {"eventpoll112", "Setup.ini", "; settings\n\n[MAIN]\nREADTIMEOUT=1000\n[FILTER\n",
       "Bad ini-file!Load params is bad ![-2]\n",
       "is malformed at line 5: not a section header, a key or a comment\n"},
      {"surgard112", "Setup.ini", "[main]\nPORT=5000\n",
       "Setting [MAIN] PORT=\"\" is not a port number from 1 to 65535: the receiver does not start!\n",
       "has no section [MAIN]\n"},
      {"eventpoll112", "Clients.ini", "[MAIN]\nTHREADCOUNT=1\n", "Bad ini-file of clients!Load params is bad ![-4]\n",
       "is missing (looked for in folder \""},
      {"eventpoll112", "Clients.ini", "[MAIN]\nTHREADCOUNT=1\n", "Bad ini-file of clients!Load params is bad ![-5]\n",
       "has no sender section with keys ([SENDER1], [SENDER2], ...)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + ": " + c.code);
    TempDir dir, root, log;
    WriteFile(dir.File("Setup.ini"), c.content);
    if (c.code.find("[-5]") != std::string::npos) WriteFile(dir.File("Clients.ini"), "[OTHER]\nX=1\n");
    BackgroundProcess process(Env(std::string("KORDA_PROGRAM_") + c.program), {}, dir.path(), log.File("out.txt"),
                              {"KORDA_WINPORT_ROOT=" + root.path()});
    EXPECT_TRUE(WaitFor([&] { return !process.Running(); }, kLimit));
    std::string out = ReadFile(log.File("out.txt"));
    EXPECT_NE(std::string::npos, out.find(c.code)) << out;
    EXPECT_NE(std::string::npos, out.find(Head(dir.path(), c.file, false) + c.said)) << out;
    EXPECT_EQ(1u, Count(out, "Settings file")) << out;
  }
}

// "/install" run in a folder that holds the settings, of an executable whose
// own folder may not: the service reads only what lies beside its
// executable, so the install names each settings file there and says
// whether it is there, before it installs (and installs all the same: the
// file may be put there afterwards). A named pipe there does not hold the
// install up, and a file that opens but cannot be read is not taken for
// one that is there. Every command ends with status 0.
TEST(ProgramSettingsFile, InstallNamesTheFilesTheInstalledServiceReads) {
  enum Beside { kMissing, kThere, kFolder, kPipe, kUnreadable };
  const char* const kBesideWords[] = {"missing", "there", "a folder", "a pipe", "unreadable"};
  struct File {
    const char* name;
    Beside beside;
  };
  struct Case {
    const char* program;
    std::vector<File> files;
  } cases[] = {
      {"KDRadiation", {{"Global.ini", kMissing}}},
      {"KDRadiation", {{"Global.ini", kThere}}},
      {"Telvar", {{"Global.ini", kMissing}, {"Connections.ini", kMissing}}},
      {"Telvar", {{"Global.ini", kThere}, {"Connections.ini", kThere}}},
      {"Telvar", {{"Global.ini", kThere}, {"Connections.ini", kFolder}}},
      {"Telvar", {{"Global.ini", kPipe}, {"Connections.ini", kThere}}},
      {"Telvar", {{"Global.ini", kThere}, {"Connections.ini", kUnreadable}}},
      {"KD112", {{"Setup.ini", kMissing}}},
      {"KD112", {{"Setup.ini", kThere}}},
      {"KDOmrekService", {{"Setup.ini", kMissing}}},
      {"KDOmrekService", {{"Setup.ini", kThere}}},
      {"PelmarkService", {{"Setup.ini", kMissing}}},
      {"PelmarkService", {{"Setup.ini", kThere}}},
      {"PelmarkService", {{"Setup.ini", kFolder}}},
      {"TavrelVostan", {{"Setup.ini", kMissing}}},
      {"TavrelVostan", {{"Setup.ini", kThere}}},
  };
  const std::string name = "InstallTest";
  const std::string settings =
      "[SERVICE]\r\nINNER_NAME=" + name + "\r\nDISPLAY_NAME=Install Test\r\nEVENT_SOURCE=x\r\n";
  for (const Case& c : cases) {
    std::string what = c.program;
    for (const File& f : c.files)
      what += std::string(" ") + f.name + " " + kBesideWords[f.beside];
    SCOPED_TRACE(what);
    TempDir from;  // outlives the service: its end uninstalls from there
    InstalledService service(Env(std::string("KORDA_PROGRAM_") + c.program), name);
    const std::string folder = WindowsForm(service.folder());
    std::vector<std::string> lines;
    for (const File& f : c.files) {
      WriteFile(from.File(f.name), settings);
      const std::string beside = service.folder() + "/" + f.name;
      const std::string head = "Settings file \"" + folder + "\\" + f.name + "\" ";
      switch (f.beside) {
        case kMissing:
          lines.push_back(head + "is missing (looked for in folder \"" + folder +
                          "\"): the installed service will find no settings\r\n");
          break;
        case kThere:
          WriteFile(beside, settings);
          lines.push_back(head + "is there: the installed service reads its settings from it\r\n");
          break;
        case kFolder:
          std::filesystem::create_directory(beside);
          lines.push_back(head + "is a folder, not a file: the installed service will find no settings\r\n");
          break;
        case kPipe:
          ASSERT_EQ(0, mkfifo(beside.c_str(), 0600));
          lines.push_back(head + "is no regular file: the installed service will find no settings\r\n");
          break;
        case kUnreadable:
          ASSERT_EQ(0, symlink("/proc/self/mem", beside.c_str()));
          lines.push_back(head + "cannot be read (error 1): the installed service will find no settings\r\n");
          break;
      }
    }
    ProcessResult install = service.Install(from.path());
    const std::string& out = install.out;
    EXPECT_EQ(0, install.exit_status) << out << install.err;
    // Installed all the same, after the lines.
    size_t created = out.find("[Service created.] Install Test\r\n");
    EXPECT_NE(std::string::npos, created) << out;
    size_t after = 0;
    for (const std::string& line : lines) {
      size_t at = out.find(line);
      EXPECT_NE(std::string::npos, at) << line << "\n" << out;
      EXPECT_EQ(1u, Count(out, line)) << out;
      if (at == std::string::npos) continue;
      EXPECT_LE(after, at) << out;  // in the order of the files
      EXPECT_LT(at, created) << out;
      after = at;
    }
    EXPECT_EQ(c.files.size(), Count(out, "the installed service ")) << out;
  }
}

// Everything a relay wrote into its logs/.
std::string RelayLogs(const TempDir& dir) {
  std::string all;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("logs"), ignored))
    all += ReadFile(entry.path().string());
  return all;
}

// A folder, a named pipe (its open would wait for a writer for good), a
// file that opens and then fails to read (/proc/self/mem does so for every
// reader), or a file larger than 1 MiB (one of 50 MB is not read at all, a
// link to /dev/zero no further than the bound) gives a relay no settings,
// as a missing file does: it is named as what it is, the program ends with
// the code of a missing file and never says that its settings loaded.
TEST(ProgramSettingsFile, ARelayNamesAFolderOrAnUnreadableFileAndEndsAsWithoutIt) {
  const std::string setup_missing = "Bad ini-file!Load params is bad ![-2]\n";
  const std::string clients_missing = "Bad ini-file of clients!Load params is bad ![-4]\n";
  const std::string large = "is too large to read: 52428800 bytes, more than 1 MiB\n";
  const std::string endless = "is too large to read: more than 1 MiB\n";
  const std::string pipe = "is a named pipe, not a file\n";
  enum Kind { kFolder, kPipe, kUnreadable, kLarge, kEndless };
  struct Case {
    const char* program;
    const char* file;
    Kind kind;
    std::string code, said;
  } cases[] = {
      {"surgard112", "Setup.ini", kFolder, setup_missing, "is a folder, not a file\n"},
      {"surgard112", "Setup.ini", kPipe, setup_missing, pipe},
      {"surgard112", "Setup.ini", kUnreadable, setup_missing, "cannot be read: Input/output error\n"},
      {"surgard112", "Setup.ini", kLarge, setup_missing, large},
      {"surgard112", "Setup.ini", kEndless, setup_missing, endless},
      {"eventpoll112", "Setup.ini", kFolder, setup_missing, "is a folder, not a file\n"},
      {"eventpoll112", "Setup.ini", kPipe, setup_missing, pipe},
      {"eventpoll112", "Setup.ini", kUnreadable, setup_missing, "cannot be read: Input/output error\n"},
      {"eventpoll112", "Setup.ini", kLarge, setup_missing, large},
      {"eventpoll112", "Setup.ini", kEndless, setup_missing, endless},
      {"eventpoll112", "Clients.ini", kFolder, clients_missing, "is a folder, not a file\n"},
      {"eventpoll112", "Clients.ini", kPipe, clients_missing, pipe},
      {"eventpoll112", "Clients.ini", kUnreadable, clients_missing, "cannot be read: Input/output error\n"},
      {"eventpoll112", "Clients.ini", kLarge, clients_missing, large},
      {"eventpoll112", "Clients.ini", kEndless, clients_missing, endless},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + ": " + c.file + " " + c.said);
    TempDir dir, root, log;
    if (std::string(c.file) != "Setup.ini") {
      WriteFile(dir.File("Setup.ini"), "[MAIN]\nTHREADCOUNT=1\n");
    } else {
      WriteFile(dir.File("Clients.ini"), "[SENDER1]\nSERVERPORT=1\n");
    }
    const std::string path = dir.File(c.file);
    switch (c.kind) {
      case kFolder:
        ASSERT_EQ(0, mkdir(path.c_str(), 0755));
        break;
      case kPipe:
        ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
        break;
      case kUnreadable:
        ASSERT_EQ(0, symlink("/proc/self/mem", path.c_str()));
        break;
      case kLarge:
        // Sparse: a settings file of keys, then 50 MB of nothing.
        WriteFile(path, "[MAIN]\nTHREADCOUNT=1\n[SENDER1]\nSERVERPORT=1\n");
        ASSERT_EQ(0, truncate(path.c_str(), 50 << 20));
        break;
      case kEndless:
        ASSERT_EQ(0, symlink("/dev/zero", path.c_str()));
        break;
    }
    BackgroundProcess process(Env(std::string("KORDA_PROGRAM_") + c.program), {}, dir.path(), log.File("out.txt"),
                              {"KORDA_WINPORT_ROOT=" + root.path()});
    EXPECT_TRUE(WaitFor([&] { return !process.Running(); }, kLimit));
    process.Stop(SIGKILL, std::chrono::seconds(10));
    std::string out = ReadFile(log.File("out.txt"));
    EXPECT_NE(std::string::npos, out.find(c.code)) << out;
    EXPECT_NE(std::string::npos, out.find(Head(dir.path(), c.file, false) + c.said)) << out;
    EXPECT_EQ(1u, Count(out, "Settings file")) << out;
    std::string logs = RelayLogs(dir);
    EXPECT_EQ(std::string::npos, logs.find("load params is successfully")) << logs;
    EXPECT_EQ(std::string::npos, logs.find("Service is started")) << logs;
  }
}

}  // namespace
