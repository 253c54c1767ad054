/*
 * Gives the tests their message texts, runtime contexts and a raw HTTP client. Texts carry
 * placeholders for the namespaces, which Subst fills from the build settings for both fixtures and
 * envelopes. A finished envelope goes to Post, which sends it over a loopback socket and splits
 * the reply into status, head and body.
 */
#include "geolayer_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace geotest {

const char* Ns1() { return GEOLAYER_NS1_URI; }
const char* Ns2() { return GEOLAYER_NS2_URI; }
const char* Ns3() { return GEOLAYER_NS3_URI; }
const char* DefaultEndpoint() { return GEOLAYER_DEFAULT_ENDPOINT; }

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again.
static void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string Subst(std::string text) {
  ReplaceAll(text, "{ns1}", Ns1());
  ReplaceAll(text, "{ns2}", Ns2());
  ReplaceAll(text, "{ns3}", Ns3());
  return text;
}

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(GEOLAYER_TEST_MESSAGES) + "/" + name, std::ios::binary);
  // The marker makes a comparison fail with the file's name in its message.
  if (!in) return "<missing fixture " + name + ">";
  std::ostringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.pop_back();
  return Subst(content);
}

Context::Context(soap_mode mode) : soap_(soap_new1(mode)) {}

Context::~Context() {
  // C++ objects are destroyed first, then the remaining memory is released, and the context itself
  // goes last.
  soap_destroy(soap_);
  soap_end(soap_);
  soap_free(soap_);
}

HttpAnswer Post(int port, const std::string& body, const std::string& extra_headers,
                const std::string& content_type) {
  // Without this, sending to a closed connection would kill the test binary; now send returns an
  // error.
  signal(SIGPIPE, SIG_IGN);
  HttpAnswer answer;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return answer;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return answer;
  }
  // extra_headers must end each of its lines with CRLF, because the empty line that closes the
  // head follows directly.
  std::string request = "POST /geo/LayerWebServiceImpl HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: " + content_type + "\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nSOAPAction: \"\"\r\n" + extra_headers + "\r\n" + body;
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, 0);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buffer[8192];
  for (;;) {
    // Ends when the peer closes, on an error, or after 60 seconds of silence.
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  size_t end_of_head = raw.find("\r\n\r\n");
  if (end_of_head == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) return answer;
  answer.head = raw.substr(0, end_of_head);
  answer.body = raw.substr(end_of_head + 4);
  // In "HTTP/1.1 200 OK" the first space is at 8, so the number is read from 9 and gives 200.
  answer.status = std::atoi(answer.head.c_str() + answer.head.find(' ') + 1);
  answer.ok = true;
  return answer;
}

std::string Envelope(const std::string& body, const std::string& header, const std::string& envelope_ns) {
  return Subst("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + envelope_ns +
               "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
               "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns1=\"{ns1}\" xmlns:ns2=\"{ns2}\" "
               "xmlns:ns3=\"{ns3}\">" +
               header + "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

}  // namespace geotest
