/*
 * Decides whether a whole transport packet lies at the front of the bytes held; it removes
 * nothing, that is left to the caller.
 */
#include "services/Telvar/egts_answer_stream.h"

AnswerCut CutAnswerPacket(const uint8_t* data, std::size_t size, EGTS::Transport_Header* header,
                          std::size_t* packet_size) {
  *packet_size = 0;
  if (size >= 1 && data[0] != 1) return AnswerCut::kBadHeader;
  if (size < 4) return AnswerCut::kNeedMore;
  const uint8_t hl = data[3];
  if (hl != 11 && hl != 16) return AnswerCut::kBadHeader;
  if (size < hl) return AnswerCut::kNeedMore;
  if (EGTS::DecodeHeader(data, hl, *header) != EGTS::kResultOk) return AnswerCut::kBadHeader;
  // With HL 11 and FDL 20 the packet takes 11 + 20 + 2 = 33 bytes.
  const std::size_t whole = std::size_t{hl} + header->FDL + (header->FDL ? 2u : 0u);
  if (size < whole) return AnswerCut::kNeedMore;
  *packet_size = whole;
  return AnswerCut::kPacket;
}
