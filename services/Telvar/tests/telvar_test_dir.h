// The working directory moved into a fresh folder for one test, and back.
#pragma once

#include <unistd.h>

#include <string>

#include "tests/support/testsupport.h"

namespace telvar_test {

class InTempDir {
 public:
  InTempDir() {
    char* cwd = getcwd(nullptr, 0);
    previous_ = cwd ? cwd : ".";
    free(cwd);
    if (chdir(dir_.path().c_str()) != 0) previous_.clear();
  }
  ~InTempDir() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) return;
  }
  InTempDir(const InTempDir&) = delete;
  InTempDir& operator=(const InTempDir&) = delete;
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  korda::test::TempDir dir_;
  std::string previous_;
};

}  // namespace telvar_test
