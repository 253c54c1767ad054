// One parsed frame -> one emergency card for one 112 node, after the age,
// object, code and alarm-interval filters.
#pragma once

#include <string>

#include "frames.h"
#include "linux-common/integration_proxy.h"
#include "settings.h"

// 0 when the node took the card (its answer carries a globalId) or no card
// is due; -1 no frame, -5 no globalId, -6 (kNodeNotConfigured) the node has
// no address or no port, -8 node unreachable, -10/-11 an exception. Any result but 0 means: try the next node. proxy belongs to
// the calling reader for one scan; frame stays the caller's.
int SendCardto112(SENDERCLIENT node, integrationSoapProxy& proxy, const MF* frame);

// text with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD, so that the card stays well-formed XML.
std::string ValidUtf8(const std::string& text);
