// The program's log channel: printf-style lines into text files under logs/.
#pragma once

#include <functional>
#include <string>

// 0, -1 (no client), -2 (no trace channel).
int prepareLog();

// One log line. The format is always the program's own text: outside text
// (frames, file contents, settings) goes in as an argument of "%s".
void MyLogFunction(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tests: every formatted line also goes to capture (empty function: none).
void SetLogCapture(std::function<void(const std::string&)> capture);
