// The cardKDChanged binding: the request as written, answers as read (fixed
// texts through the generated reader), and calls to real nodes on 127.0.0.1
// (the gSOAP test node and the python fault node).
#include "services/KD112/integration_proxy.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "node112.h"
#include "testsupport.h"

using korda::test::FaultNode;
using korda::test::FaultNodeOptions;
using korda::test::Node112;
using korda::test::Node112Options;
using std::chrono::seconds;

namespace {

// getenv is asked first whether the variable is there, because a std::string cannot be built from
// the null pointer it gives for an unset one. kNs2 is made from kHost, so the two must stay in
// this order: namespace-scope objects of one file are initialised from top to bottom.
const std::string kHost = std::getenv("KD112_NS_HOST") ? std::getenv("KD112_NS_HOST") : "";
// The namespace the tests hold the binding to: RequestWriting looks for it in the written
// xmlns:ns2, and Envelope puts it into the answers that are read. It must equal the one the
// generated code was built with, or both sides fail.
const std::string kNs2 = "http://" + kHost + "/emergency/integration";

class Environment : public ::testing::Environment {
 public:
  // A write to a connection the peer has closed raises SIGPIPE, which by default ends the whole
  // test program. Ignored, it leaves the write to fail with an error code, which a call can
  // return.
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};
// The initialiser is there for its side effect: it registers the environment before main starts
// the tests. GoogleTest owns the object from then on, so it must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// The request element as the proxy's engine writes it.
std::string Written(integrationSoapProxy& proxy, _ns2__cardKDChangedRequest& request) {
  std::ostringstream out;
  // With os set, the gSOAP engine writes to this stream and needs no connection. It is set back to
  // null below because out dies with this function while the proxy lives on.
  proxy.os = &out;
  // EXPECT and not ASSERT: the ASSERT macros return without a value and so compile only in void
  // functions. After a failure the caller still gets whatever text was written.
  EXPECT_EQ(SOAP_OK, soap_write__ns2__cardKDChangedRequest(&proxy, &request));
  proxy.os = nullptr;
  return out.str();
}

// Local names of the request's children, in order.
std::vector<std::string> Children(const std::string& xml) {
  std::vector<std::string> names;
  // Matches opening and self-closing tags only: a closing tag has "</" before the prefix. The
  // names are taken at any depth, which gives the children because the request's elements hold
  // plain text; the request element itself is left out by name.
  std::regex child("<ns2:([A-Za-z]+)[ />]");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), child); it != std::sregex_iterator(); ++it)
    if ((*it)[1] != "cardKDChangedRequest") names.push_back((*it)[1]);
  return names;
}

// The optional elements are pointers, and a null one is not written. The two required ones are
// plain members and appear even when untouched, so a fresh request carries time 0, written as
// 1970-01-01T00:00:00Z.
TEST(RequestWriting, OnlyTheTwoRequiredElementsWhenNothingElseIsSet) {
  integrationSoapProxy proxy;
  _ns2__cardKDChangedRequest request;
  std::string xml = Written(proxy, request);
  EXPECT_EQ((std::vector<std::string>{"dtCreate", "strCreator"}), Children(xml)) << xml;
  EXPECT_NE(std::string::npos, xml.find("<ns2:dtCreate>1970-01-01T00:00:00Z</ns2:dtCreate>")) << xml;
  EXPECT_NE(std::string::npos, xml.find("xmlns:ns2=\"" + kNs2 + "\"")) << xml;
}

TEST(RequestWriting, ElementsKeepTheContractOrderWhateverTheFillingOrder) {
  integrationSoapProxy proxy;
  _ns2__cardKDChangedRequest request;
  std::string id = "4711", text = "x", floor = "3", type = "", lat = "55.75000";
  // The request keeps only the address of each optional string, so these locals must live until
  // Written has returned.
  request.nObjectId = &id;
  request.strIncidentDescription = &text;
  request.geoLatitude = &lat;
  request.nIncidentTypeID = &type;  // an empty integer is written as held
  request.nFloor = &floor;
  // Seconds since 1970 in UTC: 1456790400 is midnight of 2016-03-01, and the remaining 34245
  // seconds are 9 h 30 min 45 s. The expected text ends in Z, so the machine's time zone must not
  // shift it.
  request.dtCreate = 1456824645;
  request.strCreator = "c";
  std::string xml = Written(proxy, request);
  EXPECT_EQ((std::vector<std::string>{"dtCreate", "strCreator", "nFloor", "strIncidentDescription",
                                      "nIncidentTypeID", "geoLatitude", "nObjectId"}),
            Children(xml))
      << xml;
  EXPECT_NE(std::string::npos, xml.find("<ns2:dtCreate>2016-03-01T09:30:45Z</ns2:dtCreate>")) << xml;
  EXPECT_NE(std::string::npos, xml.find("<ns2:nObjectId>4711</ns2:nObjectId>")) << xml;
}

TEST(RequestWriting, TextIsEscapedAndUtf8PassesByteForByte) {
  integrationSoapProxy proxy;
  _ns2__cardKDChangedRequest request;
  // "по портам" in UTF-8, after markup characters and a line feed.
  std::string text = "a<b & c\n\xD0\xBF\xD0\xBE \xD0\xBF\xD0\xBE\xD1\x80\xD1\x82\xD0\xB0\xD0\xBC";
  request.strIncidentDescription = &text;
  std::string xml = Written(proxy, request);
  // The runtime writes the line feed raw; every reader sees the same text.
  EXPECT_NE(std::string::npos,
            xml.find("<ns2:strIncidentDescription>a&lt;b &amp; c\n\xD0\xBF\xD0\xBE \xD0\xBF\xD0\xBE\xD1\x80\xD1\x82"
                     "\xD0\xB0\xD0\xBC</ns2:strIncidentDescription>"))
      << xml;

  // The generated default mode would take the bytes as Latin-1 characters.
  integrationSoapProxy latin(SOAP_IO_DEFAULT);
  // The counter-check: the same request through a proxy given SOAP_IO_DEFAULT must not show the
  // first two Cyrillic letters as their UTF-8 bytes. It proves that the mode set by the
  // constructor without arguments is what lets the text through.
  std::string other = Written(latin, request);
  EXPECT_EQ(std::string::npos, other.find("\xD0\xBF\xD0\xBE")) << other;
}

// A printf format: the first %s takes the namespace bound to ns2, the second the content of the
// Body. A literal percent sign added here would have to be doubled; one in the body text needs no
// care.
const char* kEnvelope =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns2=\"%s\">"
    "<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>";

std::string Envelope(const std::string& body, const std::string& ns2 = kNs2) {
  // snprintf cuts a longer envelope to 4095 characters without a word, and the reader would then
  // see broken XML. Keep the bodies well below that or enlarge the buffer.
  char text[4096];
  snprintf(text, sizeof text, kEnvelope, ns2.c_str(), body.c_str());
  return text;
}

struct Answer {
  const char* name;
  std::string body;
  // The loop only tells zero from non-zero, so a named code in the table shows the expected reason
  // but is not compared itself.
  int rc;                 // of the answer's read
  const char* card_id;    // nullptr: none
};

TEST(AnswerReading, ChildrenInAnyOrderUnknownOnesSkippedMustUnderstandRefused) {
  const Answer answers[] = {
      {"in order",
       "<ns2:cardKDChangedResponse><ns2:globalId>G</ns2:globalId><ns2:nEmergencyCardId>77</ns2:nEmergencyCardId>"
       "<ns2:errorCode>0</ns2:errorCode><ns2:errorMessage>m</ns2:errorMessage></ns2:cardKDChangedResponse>",
       0, "77"},
      {"any order",
       "<ns2:cardKDChangedResponse><ns2:errorMessage>m</ns2:errorMessage><ns2:errorCode>3</ns2:errorCode>"
       "<ns2:nEmergencyCardId>78</ns2:nEmergencyCardId><ns2:globalId>G</ns2:globalId></ns2:cardKDChangedResponse>",
       0, "78"},
      {"no errorCode",
       "<ns2:cardKDChangedResponse><ns2:nEmergencyCardId>79</ns2:nEmergencyCardId></ns2:cardKDChangedResponse>", 0,
       "79"},
      {"undeclared child",
       "<ns2:cardKDChangedResponse><ns2:extra a=\"1\"><deep>x</deep></ns2:extra>"
       "<ns2:nEmergencyCardId>80</ns2:nEmergencyCardId><other/></ns2:cardKDChangedResponse>",
       0, "80"},
      {"second id",
       "<ns2:cardKDChangedResponse><ns2:nEmergencyCardId>81</ns2:nEmergencyCardId>"
       "<ns2:nEmergencyCardId>82</ns2:nEmergencyCardId></ns2:cardKDChangedResponse>",
       0, "81"},
      {"another prefix",
       "<q:cardKDChangedResponse xmlns:q=\"" + kNs2 +
           "\"><q:nEmergencyCardId>83</q:nEmergencyCardId></q:cardKDChangedResponse>",
       0, "83"},
      {"empty id", "<ns2:cardKDChangedResponse><ns2:nEmergencyCardId/></ns2:cardKDChangedResponse>", 0, ""},
      {"no id", "<ns2:cardKDChangedResponse><ns2:errorCode>0</ns2:errorCode></ns2:cardKDChangedResponse>", 0,
       nullptr},
      {"must understand",
       "<ns2:cardKDChangedResponse><ns2:extra SOAP-ENV:mustUnderstand=\"1\">x</ns2:extra>"
       "<ns2:nEmergencyCardId>84</ns2:nEmergencyCardId></ns2:cardKDChangedResponse>",
       SOAP_MUSTUNDERSTAND, nullptr},
      {"another namespace",
       "<x:cardKDChangedResponse xmlns:x=\"urn:elsewhere\"><x:nEmergencyCardId>85</x:nEmergencyCardId>"
       "</x:cardKDChangedResponse>",
       SOAP_NO_METHOD, nullptr},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.name);
    integrationSoapProxy proxy;
    std::istringstream in(Envelope(a.body));
    // With is set, the engine reads the answer from the stream, so recv_cardKDChanged can be run
    // alone, with no request sent before it.
    proxy.is = &in;
    _ns2__cardKDChangedResponse response;
    int rc = proxy.recv_cardKDChanged(response);
    if (a.rc == 0) {
      EXPECT_EQ(0, rc);
    } else {
      EXPECT_NE(0, rc);
    }
    // Null and empty are different results: an answer without the element leaves the pointer null,
    // while an empty element gives a string of length 0. With two ids the first one stands, 81 and
    // not 82.
    if (a.card_id == nullptr) {
      EXPECT_EQ(nullptr, response.nEmergencyCardId);
    } else {
      ASSERT_NE(nullptr, response.nEmergencyCardId);
      EXPECT_EQ(a.card_id, *response.nEmergencyCardId);
    }
  }
}

TEST(AnswerReading, FaultsGiveTheirCodeAndText) {
  struct Fault {
    const char* code;
    // gSOAP's own numbers for the two sides of a SOAP 1.1 fault: 1 for the client, 2 for the
    // server.
    int rc;
  } faults[] = {{"SOAP-ENV:Server", 2}, {"SOAP-ENV:Client", 1}};
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.code);
    integrationSoapProxy proxy;
    std::istringstream in(Envelope(std::string("<SOAP-ENV:Fault><faultcode>") + f.code +
                                   "</faultcode><faultstring>card store is down</faultstring></SOAP-ENV:Fault>"));
    proxy.is = &in;
    _ns2__cardKDChangedResponse response;
    EXPECT_EQ(f.rc, proxy.recv_cardKDChanged(response));
    ASSERT_NE(nullptr, proxy.soap_fault_string());
    EXPECT_STREQ("card store is down", proxy.soap_fault_string());
    EXPECT_EQ(nullptr, response.nEmergencyCardId);
  }
}

// Calls over HTTP.

std::string NodeProgram() { return std::getenv("KD112_TEST_NODE"); }

Node112Options NodeOptions(std::vector<std::string> args = {}) {
  Node112Options options;
  options.program = NodeProgram();
  options.extra_args = std::move(args);
  return options;
}

FaultNodeOptions FaultOptions() {
  FaultNodeOptions options;
  options.operation = "cardKDChanged";
  options.ns2 = kNs2;
  return options;
}

TEST(Call, NullEndpointAndTheShortFormSendNothing) {
  FaultNode node(FaultOptions());
  ASSERT_TRUE(node.ok());
  std::string endpoint = node.Endpoint("ok");
  // The proxy is given a working endpoint on purpose: the short form and a null endpoint must
  // return -1 all the same and not fall back on it.
  integrationSoapProxy proxy(endpoint.c_str());
  _ns2__cardKDChangedRequest request;
  _ns2__cardKDChangedResponse response;
  EXPECT_EQ(-1, proxy.cardKDChanged(&request, response));
  EXPECT_EQ(-1, proxy.cardKDChanged(nullptr, nullptr, &request, response));
  // A real call afterwards proves the node was listening all along.
  EXPECT_EQ(0, proxy.cardKDChanged(endpoint.c_str(), nullptr, &request, response));
  std::string seen = node.Requests();
  size_t first = seen.find("POST ");
  EXPECT_NE(std::string::npos, first);
  // The search starts one past the first POST, so any second request would be found. If there was
  // no first one, npos + 1 wraps to 0 and the whole text is searched again, harmlessly.
  EXPECT_EQ(std::string::npos, seen.find("POST ", first + 1)) << seen;
}

TEST(Call, PostHeadAndBodyAsTheServiceExpects) {
  FaultNode node(FaultOptions());
  ASSERT_TRUE(node.ok());
  integrationSoapProxy proxy;
  _ns2__cardKDChangedRequest request;
  request.strCreator = "c";
  _ns2__cardKDChangedResponse response;
  ASSERT_EQ(0, proxy.cardKDChanged(node.Endpoint("ok").c_str(), nullptr, &request, response));
  ASSERT_NE(nullptr, response.nEmergencyCardId);
  EXPECT_EQ("77", *response.nEmergencyCardId);
  std::string seen = node.Requests();
  // The null action passed to the call goes out as an empty quoted SOAPAction header.
  EXPECT_NE(std::string::npos, seen.find("SOAPAction: \"\"\r\n")) << seen;
  EXPECT_NE(std::string::npos, seen.find("Content-Type: text/xml; charset=utf-8\r\n")) << seen;
  EXPECT_TRUE(std::regex_search(seen, std::regex("<SOAP-ENV:Body><ns2:cardKDChangedRequest>")) ) << seen;
  // The request element must stand directly in the Body, with no wrapper element named after the
  // operation around it.
  EXPECT_EQ(std::string::npos, seen.find("ns1:cardKDChanged")) << seen;
}

TEST(Call, AnswersOfTheFaultNode) {
  FaultNode node(FaultOptions());
  ASSERT_TRUE(node.ok());
  struct Case {
    const char* path;
    bool ok;
    const char* card_id;
  } cases[] = {
      {"ok", true, "77"},          {"shuffled", true, "82"},       {"no-error-code", true, "84"},
      {"unknown-child", true, "81"}, {"another-prefix", true, "86"}, {"second-id", true, "88"},
      {"must-understand", false, nullptr}, {"other-ns", false, nullptr}, {"other-element", false, nullptr},
      {"invalid-xml", false, nullptr},     {"http-500", false, nullptr}, {"close-early", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    integrationSoapProxy proxy;
    // Positive gSOAP time-outs are whole seconds; negative ones would count microseconds.
    proxy.recv_timeout = proxy.send_timeout = proxy.connect_timeout = 30;
    _ns2__cardKDChangedRequest request;
    _ns2__cardKDChangedResponse response;
    int rc = proxy.cardKDChanged(node.Endpoint(c.path).c_str(), nullptr, &request, response);
    EXPECT_EQ(c.ok, rc == 0) << rc;
    if (c.card_id) {
      ASSERT_NE(nullptr, response.nEmergencyCardId);
      EXPECT_EQ(c.card_id, *response.nEmergencyCardId);
    } else {
      EXPECT_EQ(nullptr, response.nEmergencyCardId);
    }
    // No keep-alive: the connection is closed after every call.
    EXPECT_FALSE(soap_valid_socket(proxy.socket));
  }
}

// Seconds the fault node's trickled answer was held by the client (-1 when
// the node recorded no end).
double TrickleSeconds(const std::string& requests) {
  size_t at = requests.find("TRICKLE-END seconds=");
  // 20 is the length of "TRICKLE-END seconds=", so atof starts at the number and stops at the
  // first character that cannot belong to it. A real time is never negative, which lets the caller
  // wait for a value of at least 0.
  return at == std::string::npos ? -1 : std::atof(requests.c_str() + at + 20);
}

// The answer deadline bounds the whole answer from the end of the send: a
// node that trickles a byte a second (each read well inside recv_timeout)
// loses the call at the deadline; an answer that is whole before it is read.
TEST(Call, TheAnswerDeadlineBoundsTheWholeAnswer) {
  struct Case {
    const char* path;
    int deadline_ms;
    bool ok;
  } cases[] = {
      {"trickle/1", 3000, false},
      {"trickle/0.005", 60000, true},  // some 500 bytes, steadily
      {"slow/1", 5000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new node for each case: TrickleSeconds takes the first end it finds, which must not be one
    // left by an earlier case.
    FaultNode node(FaultOptions());
    ASSERT_TRUE(node.ok());
    integrationSoapProxy proxy;
    // Five seconds for each read is longer than the one-second gap between trickled bytes, so this
    // time-out cannot end the first case; only the deadline in milliseconds can.
    proxy.recv_timeout = proxy.send_timeout = proxy.connect_timeout = 5;
    proxy.answer_timeout_ms = c.deadline_ms;
    _ns2__cardKDChangedRequest request;
    _ns2__cardKDChangedResponse response;
    auto started = std::chrono::steady_clock::now();
    int rc = proxy.cardKDChanged(node.Endpoint(c.path).c_str(), nullptr, &request, response);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(c.ok, rc == 0) << rc;
    EXPECT_EQ(c.ok, response.nEmergencyCardId != nullptr);
    EXPECT_FALSE(soap_valid_socket(proxy.socket));
    EXPECT_EQ(proxy.recv_timeout, 5) << "the per-read time-out is the caller's again";
    if (!c.ok) {
      // Cut at the deadline, not before (a trickle of 500 bytes would take
      // minutes; the margin is for a loaded machine).
      EXPECT_GE(took, 2.9);
      EXPECT_LE(took, 3 + 20.0);
      // The node records the end on its own side, perhaps after the client's call has returned, so
      // its log is polled for up to 30 seconds before the time is checked.
      ASSERT_TRUE(korda::test::WaitFor([&] { return TrickleSeconds(node.Requests()) >= 0; }, seconds(30)));
      EXPECT_GE(TrickleSeconds(node.Requests()), 2.5) << node.Requests();
    }
  }
}

TEST(Call, CyrillicReachesTheNodeByteForByteAndFaultsComeBack) {
  Node112 node(NodeOptions());
  ASSERT_TRUE(node.ok()) << node.Log();
  integrationSoapProxy proxy;
  _ns2__cardKDChangedRequest request;
  request.strCreator = "\xD0\xA2\xD1\x80\xD0\xB5\xD0\xB2\xD0\xB8\xD0\xBD-ZIZ";  // Тревин-ZIZ
  std::string id = "12";
  request.nObjectId = &id;
  request.dtCreate = 1456824645;
  _ns2__cardKDChangedResponse response;
  ASSERT_EQ(0, proxy.cardKDChanged(node.Endpoint().c_str(), nullptr, &request, response));
  ASSERT_NE(nullptr, response.nEmergencyCardId);
  EXPECT_EQ("1001", *response.nEmergencyCardId);
  ASSERT_TRUE(node.WaitForCards(1, seconds(30)));
  // auto takes a copy of the first card, so it stays valid whatever becomes of the list that
  // Cards() returned.
  auto card = node.Cards()[0];
  EXPECT_EQ(request.strCreator, card["strCreator"]);
  EXPECT_EQ("12", card["nObjectId"]);
  EXPECT_EQ("2016-03-01T09:30:45Z", card["dtCreate"]);
  // Exactly the three fields set above: an optional element left null must not reach the node, not
  // even as an empty one.
  EXPECT_EQ(3u, card.size());

  struct Fault {
    const char* answer;
    int rc;
  } faults[] = {{"fault-server", 2}, {"fault-client", 1}};
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.answer);
    Node112 failing(NodeOptions({"--answer", f.answer}));
    ASSERT_TRUE(failing.ok()) << failing.Log();
    // A new proxy and a new answer for each fault, so that neither an old fault text nor an old id
    // can satisfy the checks; the request is only read and is used again.
    integrationSoapProxy call;
    _ns2__cardKDChangedResponse answer;
    EXPECT_EQ(f.rc, call.cardKDChanged(failing.Endpoint().c_str(), nullptr, &request, answer));
    EXPECT_NE(nullptr, call.soap_fault_string());
    EXPECT_EQ(nullptr, answer.nEmergencyCardId);
  }
}

}  // namespace
