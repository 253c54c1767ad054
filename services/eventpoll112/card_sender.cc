/*
 * Builds one emergency card from an event and the record of its object, and passes it to the card
 * service of a single node. SendCardto112 turns exceptions into result codes around Send, which
 * makes the refusals that need no lookup first, then finds the object, applies the filters, and
 * only then builds the text and makes the call. Calls for the same object share its lastCardTime:
 * Send may set it before the call and puts the old value back when the call returns without a
 * globalId.
 */
#include "card_sender.h"

#include "codes.h"
#include "globals.h"
#include "linux-common/helpers.h"
#include "linux-common/hostconnect.h"
#include "log.h"
#include "terminals.h"

#include "linux-common/integration_proxy.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>

struct CardSession {
  integrationSoapProxy proxy;
};

CardSessionPtr NewCardSession() {
  CardSessionPtr s(new CardSession);
  // The log names are fixed here, from the date at creation, and stay the same for every card sent
  // through this session.
  if (gp.DBGLEVEL > 9) {
    std::string date = GetDate();
    s->proxy.SetMessageLogs(("logs/soap_recv_" + date + ".log").c_str(), ("logs/soap_sent_" + date + ".log").c_str(),
                            ("logs/soap_mem_" + date + ".log").c_str());
  }
  return s;
}

// Defined here because CardSession is a complete type only in this file; elsewhere the deleter of
// CardSessionPtr has just the forward declaration and must come through this function.
void DeleteCardSession(CardSession* session) { delete session; }

std::string BuildDescription(const OBJECT_DATA& rec, const EVENT& ev) {
  std::string d;
  if (rec.active) d += "!!!!!!!!!!!!!!!!!!!!!!!!\n";
  d += GetTextCode(alarm_codes, ev.alarm) + "\n";
  d += GetTextCode(event_codes, ev.status) + "\n";
  // The line break below is added even without a type, so the name always stands on the line after
  // the type's, which may be empty.
  if (rec.type[0]) d += rec.type;
  d += "\n";
  d += std::string(rec.name) + "\n" + rec.addr + "\n";
  if (rec.phone[0]) d += std::string(rec.phone) + "\n";
  d += "-------------------\n\n";
  if (rec.resp_persons) {
    // The list holds the persons in the order of their positions.
    for (const Element* e = rec.resp_persons->Head(); e; e = e->next) {
      auto* p = static_cast<const PERSON_DATA*>(e->data.pointer);
      if (!p) continue;
      // Each person starts with a line break and ends without one, so the text has no line break
      // after the last mobile number.
      d += std::string("\n") + p->full_name + "\n" + p->position + "\n" + p->work_phone + "\n" + p->home_phone +
           "\n" + p->mobile_phone;
    }
  }
  return d;
}

namespace {

// The event time of the card: event_date plus ADDMINUTES.
int64_t EventTime(const EVENT& ev) {
  // An empty date counts as 0, which any age limit in Send then treats as old. Example:
  // "1700000000" with ADDMINUTES 180 gives 1700000000 + 10800 = 1700010800.
  int64_t t = ev.event_date[0] ? strtoll(ev.event_date, nullptr, 10) : 0;
  return t + static_cast<int64_t>(gp.ADDMINUTES) * 60;
}

std::string Fixed6(double v) {
  char b[64];
  snprintf(b, sizeof b, "%.6f", v);
  return b;
}

int Send(const SENDERCLIENT& node, CardSession* session, const EVENT* ev, int64_t sender) {
  if (!ev) return -1;
  if (!StartData) return -2;
  // A node without an address or a port (no section): nothing to build or send.
  if (!NodeConfigured(node)) return kNodeNotConfigured;
  // A setting of 0 or below skips the probe, and an unreachable node then shows only in the call
  // itself.
  if (gp.CHECKHOSTINSECONDS > 0 && !hostconnect(node.SERVERADDRESS, node.SERVERPORT, gp.CHECKHOSTINSECONDS)) {
    MyLogFunction("Not connect to server [%s:%d]!\n", node.SERVERADDRESS, node.SERVERPORT);
    return -8;
  }
  const int64_t t = EventTime(*ev);
  // 0 or below: no age limit (a negative setting must not make everything old).
  if (gp.DELETEOLDFILESINDAYS > 0 && t < static_cast<int64_t>(time(nullptr)) - gp.DELETEOLDFILESINDAYS * 86400) {
    MyLogFunction("%s !\n", "Old file - ignored");
    // 0 and not an error: a filtered event counts as dealt with, like one the node took.
    return 0;
  }
  if (!sendersout) return -3;
  bool found = false;
  // Our own reference: a poller may replace the map's record meanwhile.
  ObjectRef rec = FindTerminal(ev->object_id, &found);
  if (!found) {
    // The stop empties the map while readers may still run: that is no
    // verdict on the object, so the event stays for the next start.
    if (terminated) return -2;
    MyLogFunction("Object [%s] is not found!\n", ev->object_id);
    return 0;
  }
  if (!rec) return -4;

  // Only logged: an event missing from the vocabulary still goes out as a card.
  if (gp.USEALARMVOCABULARY == 1 && ev->status[0] && !event_codes_112.count(ev->status)) {
    MyLogFunction("[%s] Not setup alarm for event [Code:%s]!\n", ev->object_id, ev->status);
  }
  if (gp.IGNORENOTACTIVEOBJECT == 1 && !rec->active) {
    MyLogFunction("[%s] Ignored not active object!\n", ev->object_id);
    return 0;
  }

  bool recorded = false;
  int64_t previous = 0;
  if (gp.SAVELASTALARMOFOBJECTINBUFFER != 0) {
    const int64_t last = rec->lastCardTime;
    const int64_t interval = gp.OBJECTALARMINTERVALINSECONDS;
    // Too close on either side of the last card. With interval 60 and last 1000, t = 1030 is
    // ignored and t = 1060 passes. t = 900 also passes here, but the next check drops it as older
    // than the last card.
    if (interval != 0 && (t - last < interval && last - t < interval)) {
      MyLogFunction("[%s] %s !\n", ev->object_id, "Check alarm interval - ignored");
      return 0;
    }
    if (last != 0 && t <= last) {
      MyLogFunction("[%s] %s !\n", ev->object_id, "An alarm with longer date already exists - ignored");
      return 0;
    }
    // Only tried: a busy bookkeeping lock never holds a card back.
    std::unique_lock<std::mutex> lock(amtx, std::try_to_lock);
    if (lock.owns_lock()) {
      // Read again under the lock, since another thread may have stored a newer time after the
      // checks above; this is the value to restore on failure.
      previous = rec->lastCardTime;
      rec->lastCardTime = t;
      recorded = true;
    }
  }

  // Looked up by the sender's number (sindex), not by its position in the list.
  auto* senderRecord = static_cast<const SENDERCLIENT*>(sendersout->GetBySIndex(static_cast<uint64_t>(sender)).pointer);
  if (!senderRecord) return 0;

  std::string description = BuildDescription(*rec, *ev);
  // The request below holds pointers to these strings, so they must stay alive and unmoved until
  // CallCardService has returned.
  std::string callType = std::to_string(senderRecord->CARDTYPE);
  std::string creator = senderRecord->CREATOR;
  std::string declarant = ev->object_id;
  std::string latitude = Fixed6(rec->latitude);
  std::string longitude = Fixed6(rec->longitude);

  _ns2__cardServiceChangedRequest request;
  request.dtCreate = static_cast<time_t>(t);
  request.nCallTypeId = &callType;
  request.strCreator = &creator;
  request.strDeclarantAddress = &declarant;
  request.strIncidentDescription = &description;
  // A coordinate of exactly 0 counts as not set and is left out; each of the two is judged alone.
  request.geoLatitude = rec->latitude != 0 ? &latitude : nullptr;
  request.geoLongitude = rec->longitude != 0 ? &longitude : nullptr;
  _ns2__cardServiceChangedResponse response;

  CallCardService(session->proxy, node, request, response);
  MyLogFunction("New request\n[objectid = %s][eventid = %s][date = %llu]!\n", ev->object_id, ev->inc_counter,
                static_cast<unsigned long long>(t));
  MyLogFunction("[%s] !\n", description.c_str());

  // The globalId alone decides success; errorCode is only written to the log.
  if (response.globalId) {
    std::string line = std::string("\nrequestid:") + ev->inc_counter + "\nglobalid:" + *response.globalId +
                       "\nnEmergencyCardId:" + response.nEmergencyCardId + "\n" + response.errorCode;
    MyLogFunction("%s \n", line.c_str());
    return 0;
  }
  // Only a time this call stored is taken back; without the lock nothing was written, so there is
  // nothing to undo.
  if (recorded) {
    // Undone so that the next node's attempt passes the interval checks.
    std::lock_guard<std::mutex> lock(amtx);
    rec->lastCardTime = previous;
  }
  return -5;
}

}  // namespace

int SendCardto112(SENDERCLIENT node, CardSession* session, const EVENT* ev, int64_t sender) {
  try {
    return Send(node, session, ev, sender);
  } catch (const std::exception& e) {
    MyLogFunction("[%s] !\n", e.what());
    return -10;
  } catch (...) {
    MyLogFunction("%s\n", "undefine error !");
    return -11;
  }
}
