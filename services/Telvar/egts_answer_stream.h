// Cutting the EGTS server's byte stream into transport packets: a pure
// function over the bytes held so far.
#pragma once

#include <cstddef>
#include <cstdint>

#include "egts/egts.h"

enum class AnswerCut {
  kNeedMore,   // no whole packet yet: read on
  kPacket,     // one packet of *packet_size bytes at the front
  kBadHeader,  // the front is no transport header
};

// Looks at the front of data. While fewer than 4 bytes, or fewer than the
// header's HL, are held it asks for more; a header the codec refuses (PRV,
// prefix, HL other than 11 or 16, HCS) is bad; a packet is whole once its
// HL + FDL + 2 bytes (HL alone when FDL is 0) are there. *header is filled
// whenever the header decoded.
AnswerCut CutAnswerPacket(const uint8_t* data, std::size_t size, EGTS::Transport_Header* header,
                          std::size_t* packet_size);
