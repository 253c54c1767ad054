// What the stand-in service manager's status history of one service
// (korda_sc history, one line per event) says about its restarts and its
// stops.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace korda::test {

struct ServiceHistory {
  int restarts = 0;  // starts made by the failure actions
  // "win32=<code> specific=<code>" of every stopped report, in order: those
  // the service sent and those the manager made when its process was gone.
  std::vector<std::string> stopped;
};

inline ServiceHistory ReadServiceHistory(const std::string& history) {
  ServiceHistory h;
  std::istringstream in(history);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" restart") != std::string::npos) ++h.restarts;
    size_t state = line.find(" state=1 ");
    size_t win32 = line.find("win32=");
    size_t controls = line.find(" controls=");
    if (state != std::string::npos && win32 != std::string::npos && controls != std::string::npos)
      h.stopped.push_back(line.substr(win32, controls - win32));
  }
  return h;
}

}  // namespace korda::test
