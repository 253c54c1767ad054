// The tracing-kit stand-in: line format, one file per minute, many threads,
// no-ops before set-up and after release.
#include "platform/p7/p7.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"

namespace {

// Atomic because one test moves the clock from a worker thread while the others read it through
// FakeClock.
std::atomic<long long> g_fake_now{0};
std::atomic<long> g_fake_ms{0};

timespec FakeClock() { return timespec{static_cast<time_t>(g_fake_now.load()), g_fake_ms.load() * 1000000L}; }

// Turns a plain argument list into the va_list pointer that P7_Trace_Embedded takes, and passes on
// its result, so a test can see whether a line was written.
bool Log(IP7_Trace* trace, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = P7_Trace_Embedded(trace, 0, P7_TRACE_LEVEL_INFO, nullptr, format, &args);
  va_end(args);
  return ok;
}

// readdir gives no fixed order; sorting puts the names of one program in time order, because their
// stamps run from year to minute. A missing folder gives an empty list.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// getline drops the '\n' but keeps a '\r', so a carriage return left in the log would show up in
// the comparisons.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const char kSurgardOptions[] =
    "/P7.Format=\"{%cn} [%tf] %lv %ms\" /P7.Pool=16 /P7.Files=0 /P7.Sink=FileTxt /P7.Eto=1 /P7.Dir=@DIR@ "
    "/P7.Roll=1mn";

std::string Options(const std::string& dir, const char* format = kSurgardOptions) {
  std::string text = format;
  // Replaces the first placeholder only; 5 is its length. A text without one is returned
  // unchanged.
  size_t at = text.find("@DIR@");
  if (at != std::string::npos) text.replace(at, 5, dir);
  return text;
}

// Fixes the time zone and the clock, so that whole lines and file names can be compared as exact
// texts.
class P7Test : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // localtime_r need not read TZ by itself, so the change is made known here.
    tzset();
    // 2026-12-15 19:45:10 UTC
    g_fake_now = 1797363910;
    g_fake_ms = 7;
    P7_Set_Clock(FakeClock);
    // Only the path is set; the client has to make the folder, which lets a test check the mode it
    // gets.
    logs_ = dir_.File("logs");
  }
  // The clock is global to the process, so a later test would otherwise still see the fake time.
  void TearDown() override { P7_Set_Clock(nullptr); }

  korda::test::TempDir dir_;
  std::string logs_;
};

}  // namespace

TEST_F(P7Test, OneLinePerCallInTheFormatOfTheOptionText) {
  IP7_Client* client = P7_Create_Client(Options(logs_).c_str());
  ASSERT_NE(client, nullptr);
  IP7_Trace* trace = P7_Create_Trace(client, "Trace channel 1");
  ASSERT_NE(trace, nullptr);
  EXPECT_TRUE(trace->Register_Thread("Application", 0));
  IP7_Trace::hModule module = nullptr;
  EXPECT_TRUE(trace->Register_Module("Main", &module));

  EXPECT_TRUE(Log(trace, "%s [%s]  - old age!\n", "Remove file", "logs/x.txt"));
  EXPECT_TRUE(Log(trace, "no line end"));
  // Both end characters are stripped, and "%%" comes out as one percent sign.
  EXPECT_TRUE(Log(trace, "%d%%\r\n", 50));
  // Longer than the 512-byte buffer of P7_Trace_Embedded, so this message takes the second
  // formatting pass.
  std::string longer(3000, 'x');
  EXPECT_TRUE(Log(trace, "%s\n", longer.c_str()));

  std::vector<std::string> files = Files(logs_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex(".+_2026-12-15_19-45\\.txt"))) << files[0];
  std::vector<std::string> lines = Lines(logs_ + "/" + files[0]);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "{Trace channel 1} [15.12.2026 19:45:10.007] INFO Remove file [logs/x.txt]  - old age!");
  EXPECT_EQ(lines[1], "{Trace channel 1} [15.12.2026 19:45:10.007] INFO no line end");
  EXPECT_EQ(lines[2], "{Trace channel 1} [15.12.2026 19:45:10.007] INFO 50%");
  EXPECT_EQ(lines[3], "{Trace channel 1} [15.12.2026 19:45:10.007] INFO " + longer);

  struct stat st {};
  ASSERT_EQ(stat(logs_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // card texts: owner only

  trace->Unregister_Thread(0);
  // The client's count is 2 here, one for its creator and one for the trace. It drops to 1, so
  // Flush still works on an open file, and the last Release closes it.
  trace->Release();
  EXPECT_TRUE(client->Flush());
  client->Release();
}

TEST_F(P7Test, ANewFileEveryMinute) {
  IP7_Client* client = P7_Create_Client(Options(logs_).c_str());
  // A failed client would show in the check below too, since P7_Create_Trace gives null for a null
  // client.
  IP7_Trace* trace = P7_Create_Trace(client, "Trace channel 1");
  ASSERT_NE(trace, nullptr);
  Log(trace, "first\n");
  g_fake_now += 49;  // 19:45:59
  Log(trace, "same minute\n");
  g_fake_now += 1;  // 19:46:00
  Log(trace, "next minute\n");
  // Goes from 19:46:00 to 20:46:00. Files are opened only when a line is written, so the idle hour
  // adds one file and not sixty.
  g_fake_now += 3600;  // an idle hour later
  Log(trace, "an hour on\n");
  std::vector<std::string> files = Files(logs_);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_NE(files[0].find("19-45"), std::string::npos);
  EXPECT_NE(files[1].find("19-46"), std::string::npos);
  EXPECT_NE(files[2].find("20-46"), std::string::npos);
  EXPECT_EQ(Lines(logs_ + "/" + files[0]).size(), 2u);
  EXPECT_EQ(Lines(logs_ + "/" + files[1]).size(), 1u);
  for (const std::string& f : files) EXPECT_GT(f.size(), 5u);  // the log cleaner skips shorter names
  trace->Release();
  client->Release();
}

TEST_F(P7Test, ManyThreadsAtOnceKeepEveryLineWhole) {
  IP7_Client* client = P7_Create_Client(Options(logs_).c_str());
  IP7_Trace* trace = P7_Create_Trace(client, "Trace channel 1");
  ASSERT_NE(trace, nullptr);
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([=] {
      for (int i = 0; i < kLines; ++i) {
        if (i == kLines / 2 && t == 0) g_fake_now += 60;  // a roll while the others write
        Log(trace, "thread %d line %d %s\n", t, i, "payload payload payload");
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int> seen(kThreads, 0);
  size_t total = 0;
  // regex_match needs the whole line to fit, so two lines run together or a cut one fail. The
  // thread number is a single digit, which limits kThreads to 10.
  std::regex line(
      "\\{Trace channel 1\\} \\[[0-9. :]+\\] INFO thread ([0-9]) line ([0-9]+) payload payload payload");
  for (const std::string& f : Files(logs_)) {
    for (const std::string& l : Lines(logs_ + "/" + f)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, line)) << l;
      ++seen[std::stoi(m[1])];
      ++total;
    }
  }
  // 8 threads with 400 lines each make 3200; the counts per thread show that none lost a line
  // while another gained one.
  EXPECT_EQ(total, static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], kLines);
  trace->Release();
  client->Release();
}

TEST_F(P7Test, NoOpsBeforeSetUpAndAfterRelease) {
  EXPECT_FALSE(Log(nullptr, "nothing %d\n", 1));
  IP7_Client* client = P7_Create_Client(Options(logs_).c_str());
  IP7_Trace* trace = P7_Create_Trace(client, "Trace channel 1");
  ASSERT_NE(trace, nullptr);
  EXPECT_TRUE(Log(trace, "kept\n"));
  // The client still has its creator's reference and an open file, so the refusal that follows
  // comes from the trace's own flag.
  trace->Release();
  EXPECT_FALSE(Log(trace, "after release\n"));  // an inert object, not freed memory
  client->Flush();
  client->Release();
  size_t lines = 0;
  for (const std::string& f : Files(logs_)) lines += Lines(logs_ + "/" + f).size();
  // Only "kept" reached a file; the refused calls left not even an empty line.
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(P7_Create_Trace(nullptr, "x"), nullptr);
}

TEST_F(P7Test, OptionTexts) {
  // eventpoll112's text has no /P7.Files.
  const char kEventpoll[] =
      "/P7.Format=\"{%cn} [%tf] %lv %ms\" /P7.Pool=16 /P7.Sink=FileTxt /P7.Eto=1 /P7.Dir=@DIR@ /P7.Roll=1mn";
  // The third row leaves out Format and Roll and relies on the defaults. The last one fails
  // because the parent folders are missing and only the final level is made.
  struct Case {
    std::string options;
    bool ok;
  } cases[] = {
      {Options(logs_), true},
      {Options(logs_, kEventpoll), true},
      {Options(logs_, "/P7.Sink=FileTxt /P7.Dir=@DIR@"), true},
      {Options(logs_, "/P7.Sink=Baical /P7.Dir=@DIR@"), false},
      {"/P7.Sink=FileTxt /P7.Roll=1mn", false},
      {Options(logs_, "/P7.Dir=@DIR@ /P7.Roll=sometimes"), false},
      {Options(dir_.File("missing/deeper/logs")), false},
  };
  // The accepted rows share one folder: the first makes it and the later ones must accept it as it
  // is. Nothing is logged, so no file appears.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    IP7_Client* client = P7_Create_Client(c.options.c_str());
    EXPECT_EQ(client != nullptr, c.ok);
    if (client != nullptr) client->Release();
  }
  EXPECT_EQ(P7_Create_Client(nullptr), nullptr);
}
