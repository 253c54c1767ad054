// A console run ("/app") of every Windows program that ends because the
// program could not start ends with a status other than 0, so that a script
// or an operator's shell sees the failure. Each program starts from its
// example settings folder; one thing in it, or one call of the layer, keeps
// it from starting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using korda::test::ProcessResult;
using korda::test::ReadFile;
using korda::test::RunProgram;
using korda::test::TempDir;
using korda::test::WriteFile;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The example folder's settings files, with every @PLACEHOLDER@ set to 1 (no
// peer is reached before the failure) and the given lines changed: "KEY=" to
// leave a key out, "KEY=value" to set it.
void CopyExample(const std::string& program, const std::string& to, const std::map<std::string, std::string>& changes) {
  for (const auto& entry : fs::directory_iterator(Env("KORDA_SOURCE_DIR") + "/services/" + program + "/example")) {
    if (entry.path().extension() != ".ini") continue;
    std::string text = std::regex_replace(ReadFile(entry.path()), std::regex("@[A-Z0-9_]+@"), "1");
    for (const auto& [key, value] : changes) {
      std::regex line("(^|\n)" + key + "=[^\r\n]*");
      text = std::regex_replace(text, line, value.empty() ? std::string("$1") : "$1" + key + "=" + value);
    }
    WriteFile(to + "/" + entry.path().filename().string(), text);
  }
}

TEST(AppStatus, ARunThatCannotStartEndsWithStatusOne) {
  struct Case {
    const char* program;
    const char* what;
    std::map<std::string, std::string> changes;
    const char* faults;  // rules of the layer for this run
    const char* said;    // the console's word of why
  } cases[] = {
      {"TavrelVostan", "PORT is not a number", {{"PORT", "abc"}}, "", "is not a port number from 1 to 65535"},
      {"TavrelVostan", "its first worker cannot be made", {}, "CreateThread=8,count=1", ""},
      {"KDRadiation", "its queues cannot be made", {}, "MQCreateQueue@kdradiation_requests=0xC00E0025", "start service"},
      {"Telvar", "its queues cannot be made", {}, "MQCreateQueue@telvar_demo_requests=0xC00E0025", "Creating a Queue failed"},
      {"KD112", "SENDTIMEOUT left out", {{"SENDTIMEOUT", ""}}, "", "Error code [-19]"},
      {"KDOmrekService", "LAYERID left out", {{"LAYERID", ""}}, "", "Error code [-14]"},
      {"PelmarkService", "its first worker cannot be made", {}, "CreateThread=8,count=1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + ": " + c.what);
    TempDir dir, root;
    CopyExample(c.program, dir.path(), c.changes);
    std::vector<std::string> env = {"KORDA_WINPORT_ROOT=" + root.path()};
    if (*c.faults) env.push_back(std::string("KORDA_WINPORT_FAULTS=") + c.faults);
    // A run that started would go on until it is killed at the limit.
    ProcessResult r = RunProgram(Env(("KORDA_PROGRAM_" + std::string(c.program)).c_str()), {"/app"}, dir.path(),
                                 std::chrono::seconds(60), env);
    EXPECT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(1, r.exit_status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find(c.said)) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("bug in program")) << r.out;
  }
}

}  // namespace
