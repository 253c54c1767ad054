#include "card_sender.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>

#include "linux-common/helpers.h"
#include "linux-common/hostconnect.h"
#include "object_directory.h"
#include "program_log.h"
#include "terminals.h"

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0.
size_t SequenceLength(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t k = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (k == 0 || i + k > s.size()) return 0;
  return utf8_check_is_valid(s.substr(i, k)) ? k : 0;
}

std::string* Keep(std::string& storage, std::string value) {
  storage = std::move(value);
  return &storage;
}

std::string Coordinate(double value) {
  char b[64];
  snprintf(b, sizeof b, "%.6f", value);
  return b;
}

// Card bookkeeping of an object: the time of its last card, and whether this
// call recorded a new one (to be put back when no node takes the card).
struct Recording {
  bool recorded = false;
  int64_t previous = 0;
};

// Steps of the alarm-interval filter: 1 when the card is not due.
int CheckInterval(const MF& frame, const std::string& name, int64_t eventTime, Recording& rec) {
  int64_t last = 0;
  {
    std::lock_guard<std::mutex> lock(mtx);
    auto it = terminals.find(frame.account);
    if (it == terminals.end()) return 0;  // emptied at stop: send unrecorded
    last = it->second->lastCardTime;
  }
  if (eventTime >= 0) {
    int64_t interval = gp.OBJECTALARMINTERVALINSECONDS;
    int64_t distance = eventTime > last ? eventTime - last : last - eventTime;
    if (interval != 0 && distance < interval) {
      MyLogFunction("[%s] %s !\n", name.c_str(), "Check alarm interval - ignored");
      return 1;
    }
    if (last != 0 && eventTime <= last) {
      MyLogFunction("[%s] %s [save=%lld; event=%lld]!\n", name.c_str(),
                    "An alarm with longer date already exists - ignored",
                    static_cast<long long>(last), static_cast<long long>(eventTime));
      return 1;
    }
  }
  std::unique_lock<std::mutex> recording(amtx, std::try_to_lock);
  if (!recording.owns_lock()) return 0;  // another reader records: send unrecorded
  std::lock_guard<std::mutex> lock(mtx);
  auto it = terminals.find(frame.account);
  if (it == terminals.end()) return 0;
  rec.previous = it->second->lastCardTime;
  it->second->lastCardTime = eventTime;
  rec.recorded = true;
  return 0;
}

void Undo(const MF& frame, const Recording& rec) {
  if (!rec.recorded) return;
  std::lock_guard<std::mutex> recording(amtx);
  std::lock_guard<std::mutex> lock(mtx);
  auto it = terminals.find(frame.account);
  if (it != terminals.end()) it->second->lastCardTime = rec.previous;
}

int Send(const SENDERCLIENT& node, integrationSoapProxy& proxy, const MF& frame) {
  // A node without an address or a port (no section): nothing to build or send.
  if (!NodeConfigured(node)) return kNodeNotConfigured;
  if (gp.CHECKHOSTINSECONDS > 0 &&
      !hostconnect(node.SERVERADDRESS, node.SERVERPORT, gp.CHECKHOSTINSECONDS)) {
    MyLogFunction("Not connect to server [%s:%d]!\n", node.SERVERADDRESS, node.SERVERPORT);
    return -8;
  }
  int64_t now = time(nullptr);
  // A frame without a time of its own is dated by its receipt: a card sent
  // after an outage must still say when the alarm came.
  int64_t t = frame.eventTime != 0 ? frame.eventTime : frame.receivedTime != 0 ? frame.receivedTime : now;
  int64_t age = now - (t + static_cast<int64_t>(gp.ADDMINUTES) * 60);
  if (gp.DELETEOLDFILESINDAYS > 0 && age >= 0 && age > gp.DELETEOLDFILESINDAYS * 86400) {
    MyLogFunction("%s !\n", "Old file - ignored");
    return 0;
  }
  if (!HasTerminal(frame.account)) {
    MyLogFunction("Object [%s] is not found!\n", frame.account.c_str());
    return 0;
  }
  const int64_t eventTime = t;
  const INFO_DATA* info = GetInfoText(frame.account.c_str());
  std::string name = info ? info->number : frame.account;
  if (!frame.known) {
    MyLogFunction("Not setup alarm for event [Code:%s] [Q:%s]- ignored!\n", name.c_str(),
                  frame.qualifier.c_str());
    return 0;
  }
  Recording rec;
  if (gp.SAVELASTALARMOFOBJECTINBUFFER != 0 && CheckInterval(frame, name, eventTime, rec) != 0)
    return 0;

  _ns2__cardServiceChangedRequest request;
  std::string callType, creator, address, description, latitude, longitude;
  request.dtCreate = static_cast<time_t>(eventTime);
  request.nCallTypeId = Keep(callType, std::to_string(gp.CARDTYPE));
  request.strCreator = Keep(creator, ValidUtf8(gp.CREATOR));
  std::string declarant = frame.account;
  if (info) declarant = std::string(gp.BEFOREOBJECT) + info->number + gp.AFTEROBJECT;
  request.strDeclarantAddress = Keep(address, ValidUtf8(declarant));
  request.strIncidentDescription = Keep(description, ValidUtf8(frame.description));
  if (info && info->latitude != 0.0) request.geoLatitude = Keep(latitude, Coordinate(info->latitude));
  if (info && info->longitude != 0.0)
    request.geoLongitude = Keep(longitude, Coordinate(info->longitude));

  _ns2__cardServiceChangedResponse response;
  CallCardService(proxy, node, request, response);
  MyLogFunction("New request\n[objectid = %s][date = %ld]!\n", name.c_str(),
                static_cast<long>(eventTime));
  MyLogFunction("[%s] !\n", frame.description.c_str());
  if (!response.globalId) {
    Undo(frame, rec);
    return -5;
  }
  std::string answer = "\nglobalid:" + *response.globalId +
                       "\nnEmergencyCardId:" + response.nEmergencyCardId + "\n" +
                       response.errorCode;
  MyLogFunction("%s \n", answer.c_str());
  return 0;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
  if (utf8_check_is_valid(text)) return text;
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t k = SequenceLength(text, i);
    if (k == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, k);
      i += k;
    }
  }
  return out;
}

int SendCardto112(SENDERCLIENT node, integrationSoapProxy& proxy, const MF* frame) {
  if (!frame) return -1;
  try {
    return Send(node, proxy, *frame);
  } catch (const std::exception& e) {
    MyLogFunction("[%s] !\n", e.what());
    return -10;
  } catch (...) {
    MyLogFunction("%s\n", "undefine error !");
    return -11;
  }
}
