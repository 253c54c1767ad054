/*
 * Runs ReadDir over a temporary spool folder and checks which files it takes, sends as cards,
 * removes or leaves. The fixture changes into that folder, because the spool and log paths are
 * relative, and points the configured nodes at a refusing port except for one that a test server
 * answers. Tests put files in with Spool, call ReadDir, then compare the remaining names, the
 * cards the server received and the captured log lines. The settings, terminals and log capture
 * are global, so SetUp resets them before each test.
 */
#include "spool_reader.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "cid_codes.h"
#include "linux-common/helpers.h"
#include "node112.h"
#include "object_directory.h"
#include "program_log.h"
#include "settings.h"
#include "spool_file.h"
#include "terminals.h"
#include "test_frames.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;
using namespace frames;

// The account comes back in the card as strDeclarantAddress, which lets a test tell which file a
// card was made from.
std::string Simple(const std::string& account) {
  return "5012 18" + account + "E40101015" + '\x14';
}

class SpoolReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&gp, 0, sizeof gp);
    terminals.clear();
    ClearInfo();
    ClearCID();
    ASSERT_TRUE(node_.ok());
    old_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    ASSERT_EQ(mkdir(kSpoolDir, 0700), 0);
    // Must follow the memset of gp, which would wipe the addresses. Indexes count from 0 while the
    // log counts from 1: gp.nodes[1] is "2 server" there.
    for (int n = 0; n < kNodeCount; ++n) Node(n, down_.port());
    Node(1, node_.port());  // node 1 is down, node 2 takes the cards
    SetLogCapture([this](const std::string& line) {
      // Several threads may log at once, as when readers run together, so log_ is only touched
      // under the mutex, here and in Count.
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_ += line;
    });
  }
  void TearDown() override {
    // The capture holds a pointer to this fixture and must be gone before the fixture is
    // destroyed.
    SetLogCapture(nullptr);
    EXPECT_EQ(chdir(old_), 0);
    // getcwd(nullptr, 0) allocated this buffer, so it is ours to free.
    free(old_);
  }
  void Node(int n, int port) {
    SENDERCLIENT& node = gp.nodes[n];
    snprintf(node.SERVERADDRESS, sizeof node.SERVERADDRESS, "127.0.0.1");
    node.SERVERPORT = static_cast<uint16_t>(port);
    snprintf(node.REQUEST, sizeof node.REQUEST, "/integrationWSDL");
    node.RECEIVETIMEOUT = node.SENDTIMEOUT = node.CONNECTTIMEOUT = 5000;
  }
  void Spool(const std::string& name, const std::string& content) {
    korda::test::WriteFile(std::string(kSpoolDir) + "/" + name, content);
  }
  // Sorted because readdir gives no fixed order and the tests compare whole lists. Names with a
  // leading dot are left out.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    if (DIR* d = opendir(kSpoolDir)) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  size_t Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    size_t n = 0;
    for (size_t p = log_.find(text); p != std::string::npos; p = log_.find(text, p + 1)) ++n;
    return n;
  }
  korda::test::Node112 node_;
  korda::test::RefusingPort down_{korda::test::RefusingPort::kForServerUnderTest};  // a node that nobody serves
  korda::test::TempDir dir_;
  char* old_ = nullptr;
  std::mutex log_mutex_;
  std::string log_;
};

TEST_F(SpoolReaderTest, OnlySpoolNamesAreTaken) {
  for (const char* name : {"1234567.dat", "x.dat", "1234568.DAT", "1234569.dat.tmp", "readme",
                           "incoming-abcdef.part"})
    Spool(name, Simple("0001"));
  // Only 1234567.dat qualifies: digits followed by a lower-case ".dat". The other five names must
  // still be there afterwards.
  ReadDir();
  ASSERT_TRUE(node_.WaitForCards(1, 30s));
  EXPECT_EQ(Names(), (std::vector<std::string>{"1234568.DAT", "1234569.dat.tmp",
                                               "incoming-abcdef.part", "readme", "x.dat"}));
  // The nodes are tried in order: the first refuses, the second accepts, and each outcome is
  // logged once.
  EXPECT_EQ(Count("The card to 112 [1 server] is not sent!"), 1u);
  EXPECT_EQ(Count("The card to 112 [2 server] was sent successfully"), 1u);
}

TEST_F(SpoolReaderTest, FilesWithoutEventsAreRemovedAndTheScanGoesOn) {
  Spool("1000001.dat", kHeartbeat);
  Spool("1000002.dat", "");
  Spool("1000003.dat", "garbage");
  Spool("1000004.dat", Simple("0004"));
  ReadDir();
  EXPECT_TRUE(Names().empty());
  ASSERT_TRUE(node_.WaitForCards(1, 30s));
  EXPECT_EQ(node_.Cards()[0].at("strDeclarantAddress"), "0004");
  EXPECT_EQ(Count("Surgard heartbeat protocol - remove file"), 1u);
  // The empty file and "garbage" both count as unknown; neither keeps the scan from reaching
  // 1000004.dat.
  EXPECT_EQ(Count("Unknown protocol - remove file"), 2u);
}

TEST_F(SpoolReaderTest, OldFilesAreRemovedUnsent) {
  gp.DELETEOLDFILESINDAYS = 2;
  Spool("1000001.dat", Simple("0001"));
  Spool("1000002.dat", Simple("0002"));
  time_t now = time(nullptr);
  // Set after Spool, since writing a file renews its time. Three days is past the limit of 2; a
  // time one day ahead gives a negative age, which must not count as old.
  utimbuf old{now - 3 * 86400, now - 3 * 86400};
  utimbuf future{now + 86400, now + 86400};
  ASSERT_EQ(utime("data/1000001.dat", &old), 0);
  ASSERT_EQ(utime("data/1000002.dat", &future), 0);
  ReadDir();
  EXPECT_TRUE(Names().empty());
  ASSERT_TRUE(node_.WaitForCards(1, 30s));
  EXPECT_EQ(node_.Cards().size(), 1u);
  EXPECT_EQ(node_.Cards()[0].at("strDeclarantAddress"), "0002");
  EXPECT_EQ(Count(" - old age!"), 1u);
}

TEST_F(SpoolReaderTest, AFileNoNodeTakesStaysAndIsRetriedAfterAPause) {
  int port = node_.port();
  Node(1, down_.port());  // all four down
  Spool("1000001.dat", Simple("0001"));
  ReadDir();
  // With every node refusing, the file is the only copy of its event, so it has to stay in the
  // folder.
  EXPECT_EQ(Names(), std::vector<std::string>{"1000001.dat"});
  EXPECT_EQ(Count("The card to 112 is not sent on 4 servers!"), 1u);
  ReadDir();  // within its pause: not offered again
  // Still 1 after two scans: the second one passed the file over.
  EXPECT_EQ(Count("Adding file to queue"), 1u);
  Node(2, port);
  // Scans again and again until the pause has run out and the file is gone, now that index 2 leads
  // to the live server.
  ASSERT_TRUE(korda::test::WaitFor(
      [&] {
        ReadDir();
        return Names().empty();
      },
      60s));
  ASSERT_TRUE(node_.WaitForCards(1, 30s));
  // One card in total, so the failed round and the retry did not deliver the event twice.
  EXPECT_EQ(node_.Cards().size(), 1u);
}

TEST_F(SpoolReaderTest, AFileThatCannotBeReadDoesNotHoldBackTheOthers) {
  ASSERT_EQ(mkdir("data/1000000000000.dat", 0700), 0);  // sorts first, is no file
  // A file inside keeps the folder from being removed as an empty one, so the entry stays in the
  // way for the whole scan.
  korda::test::WriteFile("data/1000000000000.dat/x", "x");
  Spool("1000000000001.dat", Simple("0001"));
  Spool("1000000000002.dat", Simple("0002"));
  ReadDir();
  ASSERT_TRUE(node_.WaitForCards(2, 30s));
  EXPECT_EQ(Names(), std::vector<std::string>{"1000000000000.dat"});
}

TEST_F(SpoolReaderTest, ReadersTogetherHandleEachFileOnce) {
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    char account[5];
    snprintf(account, sizeof account, "%04d", i);
    // For i = 7 this writes 1000007.dat with account "0007", so every file has an account of its
    // own.
    Spool(std::to_string(1000000 + i) + ".dat", Simple(account));
  }
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([this] {
      // A reader may find only files that others are busy with, hence the limit of three passes.
      // The loop after the joins finishes whatever is left.
      for (int pass = 0; pass < 3 && !Names().empty(); ++pass) ReadDir();
    });
  for (auto& t : readers) t.join();
  ASSERT_TRUE(korda::test::WaitFor(
      [&] {
        ReadDir();
        return Names().empty();
      },
      60s));
  ASSERT_TRUE(node_.WaitForCards(kFiles, 30s));
  auto cards = node_.Cards();
  std::set<std::string> accounts;
  for (auto& c : cards) accounts.insert(c.at("strDeclarantAddress"));
  // Forty cards with forty different accounts mean that no file was lost and none was sent twice.
  EXPECT_EQ(cards.size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(accounts.size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(Count("Add file to queue"), static_cast<size_t>(kFiles));
}

TEST_F(SpoolReaderTest, DebugLevelTenKeepsTheSoapMessages) {
  gp.DBGLEVEL = 10;
  // Index 1 is the node that takes the card, so this login belongs to the exchange whose logs are
  // read below.
  snprintf(gp.nodes[1].AUTHUSERNAME, sizeof gp.nodes[1].AUTHUSERNAME, "user");
  snprintf(gp.nodes[1].AUTHUSERPASSWORD, sizeof gp.nodes[1].AUTHUSERPASSWORD, "secret");
  // Created inside the temporary folder, which is the current one, so the logs vanish with it.
  ASSERT_EQ(mkdir("logs", 0700), 0);
  Spool("1000001.dat", Simple("0001"));
  ReadDir();
  ASSERT_TRUE(node_.WaitForCards(1, 30s));
  std::string sent = korda::test::ReadFile("logs/soap_sent_" + GetDate() + ".log");
  EXPECT_NE(sent.find("cardServiceChangedRequest"), std::string::npos);
  EXPECT_EQ(sent.find("dXNlcjpzZWNyZXQ="), std::string::npos);  // the credentials stay out
  EXPECT_NE(korda::test::ReadFile("logs/soap_recv_" + GetDate() + ".log").find("globalId"),
            std::string::npos);
}

}  // namespace
