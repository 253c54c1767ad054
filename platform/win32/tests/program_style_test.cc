// Program-style code (also compiled by the Windows check) runs here.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "program_style.h"
#include "platform/win32/win32.h"
#include "testsupport.h"

// Runs the program-style functions and expects their success codes, or a refused connection for
// the FTP pass. The first test prepares the folder, settings and store that RunProgramStyle needs.
TEST(ProgramStyle, RunsEveryStep) {
  korda::test::TempDir dir;
  korda::test::WriteFile(dir.File("a.txt"), "a");
  // Blanks around one equals sign and none around the other: both forms must read back clean.
  korda::test::WriteFile(dir.File("Global.ini"), "[SERVICE]\nINNER_NAME = KordaTest\nPERIOD=30\n");
  korda::test::TempDir state;  // the queue the program makes
  setenv("KORDA_WINPORT_ROOT", state.path().c_str(), 1);
  std::string windows_folder = dir.path();
  EXPECT_EQ(RunProgramStyle(windows_folder.c_str(), dir.File("Global.ini").c_str()), 0);
  unsetenv("KORDA_WINPORT_ROOT");
}

TEST(ProgramStyle, FtpPassEndsQuietlyWhenNoServerAnswers) {
  korda::test::RefusingPort closed;
  korda::test::TempDir dir;
  EXPECT_EQ(FtpPassStyle("127.0.0.1", (unsigned short)closed.port(), "*.dat", dir.path().c_str()), -1);
  // FtpPassStyle must keep this error across its own clean-up.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_CANNOT_CONNECT);
}

TEST(ProgramStyle, SlimLockTimeAndSocketHelperSteps) { EXPECT_EQ(SlimLockAndTimeStyle(), 0); }
