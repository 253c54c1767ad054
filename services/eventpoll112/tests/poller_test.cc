// The poller in-process against the python event server (HTTPS and HTTP).
#include "globals.h"
#include "poller.h"
#include "spool_files.h"
#include "terminals.h"
#include "test_env.h"

#include "node112.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using eventpoll_test::PyServerOptions;
using eventpoll_test::PyVardun;
using korda::test::Pki;
using korda::test::TempDir;
using korda::test::WaitFor;
using korda::test::WriteFile;

namespace {

// Gives each test its own working directory, one registered sender and one curl handle. The poller
// works on process-wide state (gp, sendersout, StartData, terminated, the terminals), so SetUp
// resets it and a test must leave no poller thread running when it ends.
class Poller : public ::testing::Test {
 protected:
  // libcurl's global set-up has to come before the first easy handle and before the tests start
  // threads.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
  void SetUp() override {
    // The old directory is kept so that TearDown can leave the temporary one before dir_ is
    // destroyed. The spool directory "data" and the counter file are relative paths, so the chdir
    // keeps the tests' files apart.
    ASSERT_EQ(getcwd(old_, sizeof old_), old_);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    mkdir("data", 0700);
    memset(&gp, 0, sizeof gp);
    sendersout = new List;
    sender_ = new SENDERCLIENT{};
    sender_->sender_number = 2;
    strcpy(sender_->SERVERADDRESS, "127.0.0.1");
    // The fourth field is the sindex; it matches sender_number and the 2 that Get passes to
    // GetData.
    sendersout->addToList(Data{0, 0, 0, 2, sender_});
    ClearTerminals();
    StartData = false;
    terminated = false;
    curl_ = curl_easy_init();
  }
  void TearDown() override {
    curl_easy_cleanup(curl_);
    delete sender_;
    delete sendersout;
    sendersout = nullptr;
    ClearTerminals();
    StartData = false;
    EXPECT_EQ(chdir(old_), 0);
  }
  // Must run before Get, which reads port and scheme from the sender. The CA file is set only for
  // TLS, and a test may overwrite it afterwards to make the check of the server fail.
  void UseServer(const PyVardun& s, bool tls) {
    sender_->SERVERPORT = static_cast<uint16_t>(s.port());
    sender_->USESSL = tls;
    if (tls) strcpy(sender_->PEMCACERTIFICATE, Pki().ca.c_str());
  }
  // Builds the URL anew from the sender on each call, so a changed USESSL or port counts from the
  // next call on. The result tells about the transfer alone: 0 when it finished, whatever the
  // answer held, and -1 when it failed.
  int Get(const char* op, const std::string& body = "") {
    std::string url = std::string(sender_->USESSL ? "https" : "http") + "://127.0.0.1:" +
                      std::to_string(sender_->SERVERPORT) + "/" + op;
    std::string response;
    return GetData(url.c_str(), body, 2, op, &response, curl_, curlWriteFuncA);
  }
  // Counts the entries of "data" with ".json" anywhere in their name, relative to the current
  // directory.
  static int SpoolCount() {
    int n = 0;
    DIR* d = opendir("data");
    while (dirent* e = readdir(d)) n += strstr(e->d_name, ".json") != nullptr;
    closedir(d);
    return n;
  }

  TempDir dir_;
  char old_[4096];
  SENDERCLIENT* sender_ = nullptr;
  CURL* curl_ = nullptr;
};

TEST_F(Poller, HttpsWithClientCertificate) {
  PyServerOptions o;
  o.require_client_cert = true;
  PyVardun server(o);
  ASSERT_TRUE(server.ok());
  UseServer(server, true);
  // The server demands a client certificate, so this has to be set before the first transfer.
  strcpy(sender_->PEMCLIENTCERTIFICATE, Pki().client.c_str());
  strcpy(sender_->AUTHUSERNAME, "user");
  strcpy(sender_->AUTHUSERPASSWORD, "pw");
  EXPECT_EQ(Get("GetObjects"), 0);
  EXPECT_TRUE(HasTerminal("1"));
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].client_cert);
  EXPECT_EQ(requests[0].authorization, "Basic dXNlcjpwdw==");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(Poller, TlsFailuresAreFailedTransfers) {
  PyServerOptions o;
  o.require_client_cert = true;
  PyVardun server(o);
  UseServer(server, true);
  EXPECT_EQ(Get("GetObjects"), -1);  // no client certificate
  // With the client certificate now in place, the wrong CA is the one thing left that can fail the
  // next transfer.
  strcpy(sender_->PEMCLIENTCERTIFICATE, Pki().client.c_str());
  strcpy(sender_->PEMCACERTIFICATE, Pki().other_ca.c_str());
  EXPECT_EQ(Get("GetObjects"), -1);  // server not signed by this CA
  // Changes only the scheme of the URL; the port is still that of the TLS server.
  sender_->USESSL = false;
  EXPECT_EQ(Get("GetObjects"), -1);  // http to an https server: an answer that is no HTTP
  EXPECT_FALSE(HasTerminal("1"));
}

TEST_F(Poller, RedirectsNeverLeaveTls) {
  PyVardun tls;
  PyServerOptions plainOptions;
  plainOptions.tls = false;
  PyVardun plain(plainOptions);
  UseServer(tls, true);
  tls.Set("GetObjects.redirect", "http://127.0.0.1:" + std::to_string(plain.port()) + "/GetObjects");
  EXPECT_EQ(Get("GetObjects"), -1);
  // No request arrived at the plain server, so the redirect was refused before anything was sent
  // there, not after its answer.
  EXPECT_EQ(plain.Requests().size(), 0u);
  EXPECT_FALSE(HasTerminal("1"));
  // Without TLS a redirect is followed.
  PyVardun plain2(plainOptions);
  // The redirect now starts at plain2 and ends at the same plain server as before, whose object
  // list brings terminal 1.
  UseServer(plain2, false);
  plain2.Set("GetObjects.redirect", "http://127.0.0.1:" + std::to_string(plain.port()) + "/GetObjects");
  EXPECT_EQ(Get("GetObjects"), 0);
  EXPECT_TRUE(HasTerminal("1"));
}

TEST_F(Poller, SilentServerEndsWithTheTransferTimeOut) {
  PyVardun server;
  UseServer(server, true);
  server.Set("GetEvents.silent", "");
  // The server takes the request and never answers, so this limit is what ends the transfer. The
  // 30 seconds below are a loose bound for slow machines.
  sender_->RECEIVETIMEOUT = 1000;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get("GetEvents"), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// Peak resident memory of this process since the last ResetPeakMemory, in KB.
long PeakMemoryKb() {
  // Finds the VmHWM line and skips the six characters of its label; atol then passes over the
  // blanks and stops at the unit. Returns -1 when the line is missing.
  std::string status = korda::test::ReadFile("/proc/self/status");
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}
// Writing 5 makes the kernel set the peak back to the present resident size; without it an earlier
// case's peak would hide the growth of a later one.
void ResetPeakMemory() { WriteFile("/proc/self/clear_refs", "5"); }

TEST_F(Poller, AnAnswerOverTheLimitEndsItsTransferAndChangesNothing) {
  PyServerOptions o;
  o.tls = false;
  PyVardun server(o);
  UseServer(server, false);
  // Long enough that only the size limit can end these transfers soon.
  sender_->RECEIVETIMEOUT = 20000;
  // In KB, as VmHWM is.
  const long limitKb = static_cast<long>(kMaxAnswerBytes / 1024);
  struct Case {
    const char* name;
    const char* file;
    std::string content;
  } cases[] = {
      {"endless chunked body", "GetEvents.endless", ""},
      {"announced length over the limit", "GetEvents.length", std::to_string(kMaxAnswerBytes + 1)},
      {"unannounced length over the limit", "GetEvents.length", std::to_string(3 * kMaxAnswerBytes)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Set(c.file, c.content);
    ResetPeakMemory();
    long before = PeakMemoryKb();
    EXPECT_EQ(Get("GetEvents"), -1);
    // Compares growth, not the total, so what the process held before does not count. A body
    // collected without end would pass three times the limit.
    EXPECT_LT(PeakMemoryKb() - before, 3 * limitKb);
    EXPECT_EQ(SpoolCount(), 0);
    EXPECT_NE(access("2_saveinc.dat", F_OK), 0);  // the counter did not advance
    // Takes the oversized answer away again, so that it affects neither the next case nor the
    // normal poll after the loop.
    server.Remove(c.file);
  }
  // The next answer of normal size is taken as ever.
  EXPECT_EQ(Get("GetEvents"), 0);
  EXPECT_EQ(SpoolCount(), 1);
}

TEST_F(Poller, BadAnswersAreSuccessfulTransfersThatChangeNothing) {
  PyServerOptions o;
  o.tls = false;
  PyVardun server(o);
  UseServer(server, false);
  struct Case {
    const char* name;
    const char* status;
    std::string body;
  } cases[] = {
      {"HTTP 500 with HTML", "500", "<html><body>Internal Server Error</body></html>"},
      {"not JSON", "200", "events: none"},
      {"error reply", "200", "{\"reason\":\"2\"}"},
      {"bad passport", "200", "[{\"passport\": {\"object_id\": 1}}]"},
      {"empty", "200", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Set("GetObjects.status", c.status);
    server.Set("GetObjects", c.body);
    server.Set("GetEvents.status", c.status);
    server.Set("GetEvents", c.body);
    // Even HTTP 500 gives 0, since the transfer itself finished. That the answer was refused shows
    // only in the unchanged terminals and spool.
    EXPECT_EQ(Get("GetObjects"), 0);
    EXPECT_EQ(Get("GetEvents"), 0);
    EXPECT_EQ(TerminalCount(), 0u);
    EXPECT_EQ(SpoolCount(), 0);
  }
}

// Only an object list tells which objects the server has; whatever else a
// finished transfer brings must leave the events of unknown objects waiting.
TEST_F(Poller, OnlyAnObjectListAnswersAnObjectPoll) {
  PyServerOptions o;
  o.tls = false;
  PyVardun server(o);
  ASSERT_TRUE(server.ok());
  UseServer(server, false);
  const std::string passport = "{\"passport\": {\"object_id\": \"42\",\"update_date\": 1,\"object_state\": \"a\","
                               "\"name\": \"n\",\"addr\": \"a\"}}";
  struct Case {
    const char* name;
    const char* status;
    std::string body;
    bool close;  // the server closes the connection without an answer
    int result;
    // Kept apart from result: a 503 page gives 0 but is no list, while an empty array with status
    // 200 is a valid list of no objects. One refused passport spoils the whole list, even behind a
    // good one.
    bool listed;
  } cases[] = {
      {"HTTP 503 with HTML", "503", "<html><body>Service Unavailable</body></html>", false, 0, false},
      {"HTTP 503 with a list", "503", "[" + passport + "]", false, 0, false},
      {"200 that is no JSON", "200", "Service is starting", false, 0, false},
      {"200 empty", "200", "", false, 0, false},
      {"200 error reply", "200", "{\"reason\":\"2\"}", false, 0, false},
      {"200 array of error replies", "200", "[{\"reason\":\"2\"}]", false, 0, false},
      {"200 a passport refused", "200", "[" + passport + ",{\"passport\": {\"object_id\": 1}}]", false, 0, false},
      {"connection closed", "200", "[" + passport + "]", true, -1, false},
      {"200 empty list", "200", "[]", false, 0, true},
      {"200 list", "200", "[" + passport + "]", false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Set("GetObjects.status", c.status);
    server.Set("GetObjects", c.body);
    if (c.close) server.Set("GetObjects.close", "");
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/GetObjects";
    std::string response;
    // Starts as the opposite of what is expected, so a GetData that left the flag untouched would
    // fail the case. For the closed connection it starts true and must come back false.
    bool listed = !c.listed;
    EXPECT_EQ(GetData(url.c_str(), "", 2, "GetObjects", &response, curl_, curlWriteFuncA, &listed), c.result);
    EXPECT_EQ(listed, c.listed);
    // Status and body are set anew in each round, but this marker would stay and close the
    // connection for the later cases too.
    server.Remove("GetObjects.close");
  }
}

TEST_F(Poller, ThreadPollsObjectsUntilKnownAndEventsAfterTheCounter) {
  PyServerOptions o;
  o.tls = false;
  PyVardun server(o);
  UseServer(server, false);
  // Comes to 120 passes, so far more than the few passes this test waits for.
  gp.READFULLOBJECTSTIMEOUT = 120000;
  server.Set("GetObjects", "[]");
  server.Set("GetEvents",
             "[{\"object_id\":\"1\",\"inc_counter\":\"42\",\"event_date\":\"1700000000\",\"alarm\":\"501\"}]");
  // Until the join use EXPECT, not ASSERT: an early return would destroy a joinable std::thread,
  // which ends the process. The thread also works on sender_, which TearDown deletes.
  std::thread poller(WorkWithVardunServer, sender_);
  // While the object list is empty, every pass asks for objects.
  EXPECT_TRUE(WaitFor([&] { return server.CountRequests("GetObjects") >= 3; }, 30s));
  EXPECT_FALSE(StartData);
  server.Set("GetObjects", "[{\"passport\": {\"object_id\": \"1\",\"update_date\": 1,\"object_state\": \"a\","
                           "\"name\": \"n\",\"addr\": \"a\"}}]");
  EXPECT_TRUE(WaitFor([] { return StartData.load(); }, 30s));
  // Read only after StartData is set, when the object list has been taken. Three more event polls
  // then prove that the thread went on through further passes in which an object poll could have
  // come.
  size_t objectPolls = server.CountRequests("GetObjects");
  EXPECT_TRUE(WaitFor([&] { return server.CountRequests("GetEvents") >= objectPolls + 3; }, 30s));
  terminated = true;
  poller.join();
  // Cleared only after the join; earlier, the thread could miss the stop and run on.
  terminated = false;
  // The object period is 120 passes now: no more object polls.
  EXPECT_EQ(server.CountRequests("GetObjects"), objectPolls);

  auto requests = server.Requests();
  std::vector<std::string> bodies;
  for (const auto& r : requests)
    if (r.path == "/GetEvents") bodies.push_back(r.body);
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], "");  // no counter file yet
  // The spooled block's last counter, 42, is what the later polls send, so the server can go on
  // from there.
  EXPECT_EQ(bodies.back(), "{\"inc_counter\":\"42\"}");
  // The server repeats event 42 on every poll, yet one file is written.
  EXPECT_EQ(SpoolCount(), 1);  // the same block is not spooled again
}

TEST_F(Poller, ASenderStartedAfterAnotherOneKnowsObjectsPollsItsOwnAtOnce) {
  PyServerOptions o;
  o.tls = false;
  PyVardun server(o);
  ASSERT_TRUE(server.ok());
  UseServer(server, false);
  gp.READFULLOBJECTSTIMEOUT = 120000;
  server.Set("GetObjects", "[]");
  server.Set("GetEvents", "[]");
  // The flag is shared by all senders, so it must not keep this one from asking for its own
  // objects.
  StartData = true;  // another sender's objects came first
  std::thread poller(WorkWithVardunServer, sender_);
  // An answer without objects still counts as this server's answer.
  EXPECT_TRUE(WaitFor([&] { return server.CountRequests("GetEvents") >= 3; }, 30s));
  terminated = true;
  poller.join();
  terminated = false;
  // Exactly one poll: with StartData already true, an empty list is not asked for again on each
  // pass, unlike in the test above where it is still false.
  EXPECT_EQ(server.CountRequests("GetObjects"), 1u);

  server.Set("GetObjects", "[{\"passport\": {\"object_id\": \"7\",\"update_date\": 1,\"object_state\": \"a\","
                           "\"name\": \"n\",\"addr\": \"a\"}}]");
  // A new run of the thread asks for objects again, although StartData is still true and the run
  // before had its answer.
  std::thread again(WorkWithVardunServer, sender_);
  EXPECT_TRUE(WaitFor([] { return HasTerminal("7"); }, 30s));
  terminated = true;
  again.join();
  terminated = false;
}

}  // namespace
