/*
 * Turns a position record into the request text, and the outcome of a request into the reply text.
 * Both builders assemble a std::string, pass object and port texts through EscapeXml, and end in
 * HeapText, whose calloc block the caller then owns. Nothing is kept between calls; BuildPutCoord
 * also traces its finished text through the shared debug hooks.
 */
#include "services/putcoord/put_coord.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services/common/shared_hooks.h"
#include "services/common/xml_text.h"

namespace {

constexpr char kEnvelopeLine[] = "<soapenv:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope\">";

// printf into the end of out.
void Append(std::string& out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Formats twice: the first pass only measures, the second writes. The first uses up args, so the
// second needs its own copy of the argument list.
void Append(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(length));
    // The size passed counts the terminating zero, which lands on the string's own terminator just
    // past the resized text.
    std::vsnprintf(&out[at], static_cast<size_t>(length) + 1, format, again);
  }
  va_end(again);
}

// With a minimum of 1025, a text of 300 characters gets 1025 bytes and one of 2000 gets 2001. The
// zeroed block supplies the terminator.
char* HeapText(const std::string& text, size_t minimum_size) {
  size_t size = text.size() + 1 > minimum_size ? text.size() + 1 : minimum_size;
  char* copy = static_cast<char*>(std::calloc(size, 1));
  if (copy) std::memcpy(copy, text.data(), text.size());
  return copy;
}

}  // namespace

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again: R&D becomes R&amp;D.
std::string EscapeXml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // The texts come from the client's request: characters no XML may carry
  // would make the request or the reply refused as a whole.
  for (char c : XmlAllowedAnsi(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

char* BuildPutCoord(const PUTCOORDMSG* m) {
  if (!m) return nullptr;
  char time[64];
  // The precisions pad with zeros, so 7:5:9 is written as 07:05:09. The Z is fixed text; the
  // fields are not converted between time zones.
  std::snprintf(time, sizeof time, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2dZ", m->year, m->month, m->day, m->hour, m->minute,
                m->second);
  // ObjectID may fill all 128 bytes without a terminator, so its length is bounded by the array.
  std::string object_id = EscapeXml(std::string(m->ObjectID, strnlen(m->ObjectID, sizeof m->ObjectID)));

  std::string text =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?> \r\n"
      + std::string(kEnvelopeLine) + " \r\n"
      "<soapenv:Header/>\r\n"
      "<soapenv:Body>\r\n"
      "<ws:PutCoord>\r\n";
  // The record has no distance or mileage field, so both go out as 0. The whole-number speed is
  // written with one decimal: 60 becomes 60.0.
  Append(text,
         "<ObjectID>%s</ObjectID>\r\n"
         "<Coord time=\"%s\" lon=\"%0.6f\" lat=\"%0.6f\" alt=\"%.06f\" speed=\"%.1f\" dir=\"%d\" valid=\"%d\"/>\r\n"
         "<AddInfo motion=\"%d\" dist=\"%d\" online=\"%d\" mileage=\"%d\"/>\r\n",
         object_id.c_str(), time, static_cast<double>(m->lon), static_cast<double>(m->lat),
         static_cast<double>(m->alt), static_cast<double>(static_cast<float>(m->speed)), m->dir, m->valid, m->motion,
         0, m->online, 0);
  for (int32_t input : m->DigI) Append(text, "<DigI inpnum=\"%d\"/>\r\n", input);
  for (int32_t output : m->DigO) Append(text, "<DigO outnum=\"%d\"/>\r\n", output);
  for (const ANALOGVALUE& analog : m->AnalogI) {
    Append(text, "<AnalogI num=\"%d\" val = \"%.7f\"/>\r\n", analog.num, analog.val);
  }
  for (const PORTDATAX& data : m->PortData) {
    // The escaped temporary lives until Append returns, which keeps the pointer valid for the
    // formatting.
    Append(text, "<PortData port=\"%d\" recvd=\"%s\"/>\r\n", data.port, EscapeXml(data.recvd).c_str());
  }
  text += "</ws:PutCoord>\r\n</soapenv:Body>\r\n</soapenv:Envelope>\r\n";

  char* copy = HeapText(text, 0);
  if (copy && SharedDebugLevel() > 1) SharedPrint("", "%s\n", copy);
  return copy;
}

char* BuildPutCoordResponse(int fault, const char* object_id, int code) {
  if (!object_id) return nullptr;
  std::string reply = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n" + std::string(kEnvelopeLine) + "\r\n";
  if (fault == 0 && code == 0) {
    reply +=
        "<soapenv:Header/>\r\n"
        "<soapenv:Body>\r\n"
        "<ws:PutCoordResponse>\r\n"
        "<ObjectID>" + EscapeXml(object_id) + "</ObjectID>\r\n"
        "</ws:PutCoordResponse>\r\n"
        "</soapenv:Body>\r\n"
        "</soapenv:Envelope>";
  } else {
    char problem[128];
    // The order decides: a set fault flag hides the code, and 7777777 must be tested before the
    // branch that takes the other positive codes. With no fault, code -5 gives "Problem with
    // memory! [-5]".
    if (fault != 0) {
      std::snprintf(problem, sizeof problem, "Another problem !\r\n");
    } else if (code < 0) {
      std::snprintf(problem, sizeof problem, "%s [%d]\r\n", "Problem with memory!", code);
    } else if (code == 7777777) {
      std::snprintf(problem, sizeof problem, "Problem with connection to base!\r\n");
    } else {
      std::snprintf(problem, sizeof problem, "Problem with write to base!\r\n");
    }
    reply +=
        "<env:Body>\r\n"
        "<env:Fault>\r\n"
        "<env:Code>\r\n"
        "<env:Value>env:Receiver</env:Value>\r\n"
        "</env:Code>\r\n"
        "<env:Reason>\r\n"
        "<env:Text xml:lang=\"en-US\">" + std::string(problem) + "</env:Text>\r\n"
        "</env:Reason>\r\n"
        "</env:Fault>\r\n"
        "</env:Body>\r\n"
        "</soapenv:Envelope>";
  }
  return HeapText(reply, 1025);
}
