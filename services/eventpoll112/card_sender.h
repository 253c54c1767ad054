// Turns one spooled event into an emergency card for one 112 node.
#pragma once

#include "params.h"
#include "records.h"

#include <memory>
#include <string>

// The 112 client proxy of one ParseJSONObjects call over a spool file: every
// card of that file, to whichever node, goes through it (one thread).
struct CardSession;
void DeleteCardSession(CardSession* session);
struct CardSessionDeleter {
  void operator()(CardSession* s) const { DeleteCardSession(s); }
};
using CardSessionPtr = std::unique_ptr<CardSession, CardSessionDeleter>;
CardSessionPtr NewCardSession();

// 0 when the node took the card or a filter decided not to send it (old
// event, unknown or inactive object, alarm interval, older than the last
// card, unknown sender); -1 no event; -2 no objects known yet; -3 no sender
// list (-2 also for an unknown object once the stop has begun: the stop
// empties the map, which says nothing about the object); -4 an entry without
// a record; -5 the node did not take it (no globalId); -6
// (kNodeNotConfigured) the node has no address or no port: nothing built or
// sent; -8 the node failed the probe; -10/-11 exceptions.
int SendCardto112(SENDERCLIENT node, CardSession* session, const EVENT* ev, int64_t sender);

// The card's incident text for an event of object rec.
std::string BuildDescription(const OBJECT_DATA& rec, const EVENT& ev);
