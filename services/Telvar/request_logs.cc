/*
 * Builds log text and hands it to MSMQ as messages: the label is the target file's path, the body
 * the text to append. WriteUrlLogLine runs the whole chain for the URL log, from file name over
 * stamped URL and client address to SaveUrlLog. The sends go through the handles that CreateQueues
 * opens, so that call has to come first.
 */
#include "services/Telvar/request_logs.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "frame/directory.h"
#include "services/common/helpers.h"
#include "services/Telvar/queue_send.h"
#include "services/Telvar/service_run.h"

char* StampText(const char* text) {
  if (!text) return nullptr;
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, " [%.2d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d]\n", now.wDay, now.wMonth,
                now.wYear, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  // The first 1 is the space between text and stamp, the second the terminating zero: "ab" with
  // the 27-character stamp needs 2 + 1 + 27 + 1 = 31.
  size_t size = std::strlen(text) + 1 + std::strlen(stamp) + 1;
  char* stamped = new (std::nothrow) char[size];
  if (!stamped) return nullptr;
  std::snprintf(stamped, size, "%s %s", text, stamp);
  return stamped;
}

namespace {

HRESULT SendOrder(QUEUEHANDLE queue, const char* path, const char* text, int number) {
  ULONG app_specific = static_cast<ULONG>(number);
  return SendQueueMessage(queue, text, std::strlen(text), path, &app_specific);
}

}  // namespace

HRESULT SaveRequest(const char* path, const char* text, int number) {
  if (!path || !text) return -1;
  try {
    return SendOrder(LogQueueHandle, path, text, number);
  } catch (...) {
    std::printf("Catching in save of file\r\n");
    return -2;
  }
}

// Returns 0 for a missing argument and after an exception too, so unlike with SaveRequest a 0 does
// not prove that an order went out.
HRESULT SaveUrlLog(const char* path, const char* text, int number) {
  if (!path || !text) return 0;
  try {
    return SendOrder(UrlQueueHandle, path, text, number);
  } catch (...) {
    std::printf("Catching in send of url\r\n");
    return 0;
  }
}

std::string UrlLogFileName() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char name[64];
  std::snprintf(name, sizeof name, "%s\\%.2d_%.2d_%.4d_%s", "Logs", now.wDay, now.wMonth, now.wYear, ".log");
  return name;
}

std::string ClientAddressText(const SOCKADDR* address) {
  if (!address || address->sa_family != AF_INET) return "[]";
  const SOCKADDR_IN* in = reinterpret_cast<const SOCKADDR_IN*>(address);
  // sin_addr is kept in network byte order, so its bytes already lie in the order a, b, c, d; the
  // port needs ntohs.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&in->sin_addr);
  char text[32];
  std::snprintf(text, sizeof text, "[%d.%d.%d.%d:%d]", bytes[0], bytes[1], bytes[2], bytes[3], ntohs(in->sin_port));
  return text;
}

void WriteUrlLogLine(int index, const wchar_t* full_url, const SOCKADDR* address) {
  if (!DirectoryExists("Logs")) CreateDirectoryA("Logs", nullptr);
  std::string file = UrlLogFileName();
  // A null URL, or a null result of the conversion, is logged as an empty URL, so the line still
  // records index and address.
  std::unique_ptr<char[]> url(WideToMbcs(full_url ? full_url : L""));
  std::unique_ptr<char[]> stamped(StampText(url ? url.get() : ""));
  if (!stamped) return;
  std::string line = "{" + std::to_string(index) + "} " + ClientAddressText(address) + " " + stamped.get();
  SaveUrlLog(file.c_str(), line.c_str(), 0);
}

std::string RequestLogEntry(const char* incoming, const char* url, const char* body, const char* response,
                            const char* reply) {
  std::string entry = "\n";
  if (incoming) entry += incoming;
  if (url) entry += std::string(url) + "\n";
  if (body) entry += std::string(body) + "\n\n";
  if (response) entry += std::string(response) + "\n";
  if (reply) entry += std::string(reply) + "\n";
  return entry;
}
