// Envelopes and dispatch: raw requests posted to the generated service (the
// test service of this binary) on 127.0.0.1, and what it answers.
#include <gtest/gtest.h>

#include <string>

#include "geolayer_support.h"

namespace {

using geotest::Envelope;
using geotest::Post;
using geotest::Scenario;
using geotest::TestService;

// Accepts both spellings of an empty element, so a test does not depend on which one the writer
// picked. The name includes the prefix, and the start tag must carry no attributes, or the element
// is not found.
bool HasEmptyElement(const std::string& text, const std::string& name) {
  return text.find("<" + name + "/>") != std::string::npos ||
         text.find("<" + name + "></" + name + ">") != std::string::npos;
}

// Googletest builds the fixture anew for each test, so service_ and answer_ start fresh. Within
// one test they are shared: Answer changes what later calls to Serve get, and Serve overwrites
// answer_.
class GeoService : public ::testing::Test {
 protected:
  // Posts the envelope and returns the digest of the request the service
  // read ("" when none).
  std::string Serve(const std::string& body, const std::string& header = "") {
    // The count before the post separates a new request from an older one. When the service
    // refuses a request and records nothing, the count stays the same and the result is "", not
    // the digest of the previous call.
    size_t before = service_.requests().size();
    answer_ = Post(service_.port(), Envelope(body, header));
    EXPECT_TRUE(answer_.ok) << "no HTTP answer";
    // The plain auto takes a copy of the list, so back() reads from a list that this function
    // owns.
    auto requests = service_.requests();
    return requests.size() > before ? requests.back() : std::string();
  }
  // Starts from a new Scenario, so settings other than the answer go back to their defaults. Call
  // it before the Serve it should affect.
  void Answer(Scenario::Answer answer) {
    Scenario scenario;
    scenario.answer = answer;
    service_.set_scenario(scenario);
  }
  TestService service_;
  geotest::HttpAnswer answer_;
};

TEST_F(GeoService, AnswersEachOperation) {
  // In a digest "-" stands for an element the request left out, and text values appear in single
  // quotes. The child of customAction has no prefix, unlike the children of the operation itself.
  const struct Case {
    std::string request, digest, answer_element;
  } cases[] = {
      {"<ns1:getGeoObjects><ns1:userId>5</ns1:userId><ns1:layerId>3</ns1:layerId></ns1:getGeoObjects>",
       "getGeoObjects userId=5 username=- layerId=3 box=-,-,-,- filters=0", "ns1:getGeoObjectsResponse"},
      {"<ns1:getLayers><ns1:userId>5</ns1:userId><ns1:username>ivanov</ns1:username></ns1:getLayers>",
       "getLayers userId=5 username='ivanov'", "ns1:getLayersResponse"},
      {"<ns1:registerForUpdate><ns1:systemId>9</ns1:systemId><ns1:layerId>3</ns1:layerId></ns1:registerForUpdate>",
       "registerForUpdate systemId=9 userId=- username=- layerId=3 filters=0", "ns1:registerForUpdateResponse"},
      {"<ns1:performAction><ns1:userId>5</ns1:userId><ns1:layerId>3</ns1:layerId><ns1:geoObjectId>17</"
       "ns1:geoObjectId><ns1:customAction><actionId>4</actionId></ns1:customAction></ns1:performAction>",
       "performAction userId=5 username=- layerId=3 geoObjectId=17 actionId=4", "ns1:performActionResponse"},
  };
  for (const Case& c : cases) {
    // Serve has to come first, because the checks that follow read the answer_ it stores.
    EXPECT_EQ(Serve(c.request), c.digest);
    EXPECT_EQ(answer_.status, 200) << answer_.head;
    // The response element must follow the Body tag directly and carry no attributes.
    EXPECT_NE(answer_.body.find("<SOAP-ENV:Body><" + c.answer_element + ">"), std::string::npos) << answer_.body;
    // The seven prefixes in table order, literal style, no header.
    EXPECT_NE(answer_.body.find(geotest::Subst(
                  "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                  "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                  "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns2=\"{ns2}\" xmlns:ns3=\"{ns3}\" "
                  "xmlns:ns1=\"{ns1}\">")),
              std::string::npos)
        << answer_.body;
    EXPECT_EQ(answer_.body.find("encodingStyle"), std::string::npos) << answer_.body;
    EXPECT_EQ(answer_.body.find("SOAP-ENV:Header"), std::string::npos) << answer_.body;
  }
}

TEST_F(GeoService, ReadsRequestsInAnyOrderAndWithAnyPrefix) {
  // A userId left out of getLayers is reported as 0, while one left out of registerForUpdate is
  // reported as "-" in the test above. A filter could not simply be added to the default-namespace
  // case: its unprefixed name would fall into ns1 as well.
  const struct Case {
    std::string what, request, digest;
  } cases[] = {
      {"only userId", "<ns1:getLayers><ns1:userId>5</ns1:userId></ns1:getLayers>", "getLayers userId=5 username=-"},
      {"nothing", "<ns1:getLayers/>", "getLayers userId=0 username=-"},
      {"userId before systemId",
       "<ns1:registerForUpdate><ns1:userId>5</ns1:userId><ns1:systemId>9</ns1:systemId>"
       "<ns1:layerId>3</ns1:layerId></ns1:registerForUpdate>",
       "registerForUpdate systemId=9 userId=5 username=- layerId=3 filters=0"},
      {"three filters",
       "<ns1:getGeoObjects><ns1:userId>5</ns1:userId><ns1:layerId>3</ns1:layerId><ns1:filter><name>a</name>"
       "</ns1:filter><ns1:filter><name>b</name></ns1:filter><ns1:filter><name>c</name></ns1:filter>"
       "</ns1:getGeoObjects>",
       "getGeoObjects userId=5 username=- layerId=3 box=-,-,-,- filters=3 'a' 'b' 'c'"},
      {"other prefixes for the same namespaces",
       "<g:getGeoObjects xmlns:g=\"{ns1}\"><g:userId>6</g:userId><g:layerId>2</g:layerId><g:filter>"
       "<name>a</name></g:filter></g:getGeoObjects>",
       "getGeoObjects userId=6 username=- layerId=2 box=-,-,-,- filters=1 'a'"},
      {"a default namespace",
       "<getLayers xmlns=\"{ns1}\"><userId>7</userId><username>u</username></getLayers>",
       "getLayers userId=7 username='u'"},
  };
  for (const Case& c : cases) {
    // Subst fills in {ns1} for the cases that declare their own prefix or a default namespace.
    EXPECT_EQ(Serve(geotest::Subst(c.request)), c.digest) << c.what;
    EXPECT_EQ(answer_.status, 200) << c.what << "\n" << answer_.body;
  }
}

TEST_F(GeoService, AnswerForms) {
  // One request serves two scenarios, so a difference between the answers comes from the scenario
  // alone.
  const std::string get = "<ns1:getGeoObjects><ns1:userId>5</ns1:userId><ns1:layerId>3</ns1:layerId>"
                          "</ns1:getGeoObjects>";
  // An empty list still gives a return element, whereas the null list below leaves it out, so a
  // client can tell the two apart.
  Answer(Scenario::kEmptyList);
  Serve(get);
  EXPECT_NE(answer_.body.find("<ns1:getGeoObjectsResponse><ns1:return></ns1:return></ns1:getGeoObjectsResponse>"),
            std::string::npos)
      << answer_.body;

  Answer(Scenario::kNullList);
  Serve(get);
  EXPECT_TRUE(HasEmptyElement(answer_.body, "ns1:getGeoObjectsResponse")) << answer_.body;

  Answer(Scenario::kRegisterFalse);
  Serve("<ns1:registerForUpdate><ns1:systemId>1</ns1:systemId></ns1:registerForUpdate>");
  // False is written out, not dropped as a default value.
  EXPECT_NE(answer_.body.find("<ns1:registerForUpdateResponse><ns1:return>false</ns1:return>"), std::string::npos)
      << answer_.body;

  // A layer inside its own list, written once (the service writes trees).
  Answer(Scenario::kSelfNestedLayer);
  Serve("<ns1:getLayers><ns1:userId>1</ns1:userId></ns1:getLayers>");
  EXPECT_EQ(answer_.status, 200);
  size_t first = answer_.body.find("<id>7</id>");
  // The search for a second hit starts at first + 1. With npos that sum wraps round to 0, so the
  // test has to stop here when the layer is missing.
  ASSERT_NE(first, std::string::npos) << answer_.body;
  EXPECT_EQ(answer_.body.find("<id>7</id>", first + 1), std::string::npos) << answer_.body;
  // The inner list appears as an empty layers element, in the place where the repeated layer would
  // stand.
  EXPECT_TRUE(HasEmptyElement(answer_.body, "layers")) << answer_.body;
}

TEST_F(GeoService, RefusesWhatItDoesNotServe) {
  // The first case keeps a known element name and changes just the namespace, so both must match.
  // In the last case the text 3 would do as a number; the xsi:type alone causes the refusal.
  const struct Case {
    std::string what, body, fault_code, fault_text;
  } cases[] = {
      {"another ns1 namespace",
       "<x:getLayers xmlns:x=\"http://ws.elsewhere.example/\"><x:userId>5</x:userId></x:getLayers>",
       "SOAP-ENV:Client", "not implemented"},
      {"an unknown Body element", "<ns1:dropLayer><ns1:userId>5</ns1:userId></ns1:dropLayer>", "SOAP-ENV:Client",
       "not implemented"},
      {"layerId typed as a string",
       "<ns1:getGeoObjects><ns1:userId>5</ns1:userId><ns1:layerId xsi:type=\"xsd:string\">3</ns1:layerId>"
       "</ns1:getGeoObjects>",
       "SOAP-ENV:Client", "Validation constraint violation"},
  };
  for (const Case& c : cases) {
    // An empty digest shows that the service recorded no request for the refused body.
    EXPECT_EQ(Serve(c.body), "") << c.what;
    // SOAP 1.1 over HTTP sends a fault with status 500, even when the client is to blame.
    EXPECT_EQ(answer_.status, 500) << c.what;
    EXPECT_NE(answer_.body.find("<faultcode>" + c.fault_code + "</faultcode>"), std::string::npos)
        << c.what << "\n" << answer_.body;
    EXPECT_NE(answer_.body.find(c.fault_text), std::string::npos) << c.what << "\n" << answer_.body;
  }
}

TEST_F(GeoService, HeaderEntries) {
  const std::string layers = "<ns1:getLayers><ns1:userId>5</ns1:userId></ns1:getLayers>";
  EXPECT_EQ(Serve(layers, "<SOAP-ENV:Header><t:trace xmlns:t=\"urn:trace\">1</t:trace></SOAP-ENV:Header>"),
            "getLayers userId=5 username=-");
  EXPECT_EQ(answer_.status, 200);
  // An entry the service does not know is ignored when it is optional, but the answer then has an
  // empty Header. Without a request header there is none, as AnswersEachOperation checks.
  EXPECT_TRUE(HasEmptyElement(answer_.body, "SOAP-ENV:Header")) << answer_.body;

  // The same entry with mustUnderstand set to 1 obliges the receiver to refuse the message if it
  // does not know the entry, so no request is recorded.
  EXPECT_EQ(Serve(layers, "<SOAP-ENV:Header><t:trace xmlns:t=\"urn:trace\" SOAP-ENV:mustUnderstand=\"1\">1"
                          "</t:trace></SOAP-ENV:Header>"),
            "");
  EXPECT_EQ(answer_.status, 500);
  EXPECT_NE(answer_.body.find("<faultcode>SOAP-ENV:MustUnderstand</faultcode>"), std::string::npos)
      << answer_.body;
}

TEST_F(GeoService, Soap12RequestAnsweredInSoap12) {
  const std::string envelope =
      Envelope("<ns1:getLayers><ns1:userId>5</ns1:userId></ns1:getLayers>", "", "http://www.w3.org/2003/05/soap-envelope");
  // Posts directly, because Serve has no way to pass a content type. SOAP 1.2 differs in both the
  // envelope namespace and the media type, and the request sets both.
  auto answer = Post(service_.port(), envelope, "", "application/soap+xml; charset=utf-8");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_NE(answer.head.find("application/soap+xml"), std::string::npos) << answer.head;
  // The prefix stays SOAP-ENV in both versions; the URI bound to it changes.
  EXPECT_NE(answer.body.find("xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""), std::string::npos)
      << answer.body;

  // A fault in the SOAP 1.2 form.
  const std::string unknown =
      Envelope("<ns1:dropLayer/>", "", "http://www.w3.org/2003/05/soap-envelope");
  // SOAP 1.2 says Sender where SOAP 1.1 says Client, and nests it in Code and Value instead of a
  // faultcode element.
  answer = Post(service_.port(), unknown, "", "application/soap+xml; charset=utf-8");
  ASSERT_TRUE(answer.ok);
  EXPECT_NE(answer.body.find("<SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"), std::string::npos)
      << answer.body;
  EXPECT_NE(answer.body.find("<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">"), std::string::npos)
      << answer.body;
}

// Every connection carries one request, also when the client asks for more.
TEST_F(GeoService, KeepAliveStillCloses) {
  // The extra header line brings its own line ending.
  auto answer = Post(service_.port(), Envelope("<ns1:getLayers><ns1:userId>5</ns1:userId></ns1:getLayers>"),
                     "Connection: keep-alive\r\n");
  ASSERT_TRUE(answer.ok);  // read to the end: the service closed
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.head.find("Connection: close"), std::string::npos) << answer.head;
}

}  // namespace
