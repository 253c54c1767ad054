/*
 * Sends one coordinate record to the EGTS server and waits for the answer that settles it.
 * Exchange_ sends an authorisation first or, for a registered terminal, the teledata at once, then
 * cuts the received bytes into packets and handles them until the exchange is done or the socket
 * gives no more. The walkers descend from packet to records to subrecords and note what they find
 * in one shared Exchange, where an accepted authorisation triggers the teledata. The outer
 * functions check the arguments and turn exceptions into result codes.
 */
#include "services/Telvar/egts_exchange.h"

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "egts/egts.h"
#include "platform/win32/portable.h"
#include "services/Telvar/console.h"
#include "services/Telvar/comparer_file.h"
#include "services/Telvar/device_registry.h"
#include "services/Telvar/egts_answer_stream.h"
#include "services/Telvar/egts_packets.h"
#include "services/Telvar/exchange_times.h"

namespace {

constexpr std::size_t kReadSize = 10240;

// What one exchange has sent and what the server has answered so far.
struct Exchange {
  EGTSCONNECTION* connection = nullptr;
  const COORDRECORD* record = nullptr;
  int level = 0;
  // The RN of the teledata record, which the server's confirmation has to repeat.
  uint16_t record_number = 0;
  // Holds when the socket ends after some answer came but none decided the record.
  int result = kExchangeNotConfirmed;
  // Ends the reading loop; subrecords still to come are no longer acted on.
  bool done = false;
  bool response_seen = false;   // a response packet came
  bool settled = false;         // an answer of the server decided or moved the exchange
  bool registered = false;      // the terminal was known before: no authorisation sent
  bool auth_sent = false;
  bool auth_answered = false;
  // The TID of the authorisation just sent; it serves as the OID when the server's records named
  // none.
  uint32_t tid = 0;
  uint32_t oid = 0;             // the last OID the server's records carried
  bool tele_sent = false;
};

// What a confirmation needs of a received record: its number and its two services.
struct ServerRecord {
  uint16_t rn;
  uint8_t sst, rst;
};

void TraceHex(const uint8_t* bytes, std::size_t count) { ConsoleHex(bytes, count); }

// Each call replaces the file, so it holds the latest bytes only. A file that does not open is
// passed over without disturbing the exchange.
void WriteDebugFile(const char* name, const uint8_t* bytes, std::size_t count) {
  FILE* file = std::fopen(korda::NativePath(name).c_str(), "wb");
  if (!file) return;
  std::fwrite(bytes, 1, count, file);
  std::fclose(file);
}

// Runs a packet just built through the same header and checksum tests that answers go through, so
// that one failing them is not sent.
bool PassesOwnCheck(const PACKETDATA& packet) {
  EGTS::Transport_Header header;
  if (EGTS::DecodeHeader(packet.bytes.data(), packet.bytes.size(), header) != EGTS::kResultOk) return false;
  return CheckDataCrc(packet.bytes.data(), packet.count(), header) == EGTS::kResultOk;
}

// The teledata packet of the exchange; sent once whatever number of
// authorisation answers arrives.
void SendTeledata(Exchange& x, uint32_t oid, bool after_auth, const char* check_trace) {
  if (x.tele_sent) return;
  std::unique_ptr<PACKETDATA> packet = BuildTeledataPacket(x.record, x.connection, x.record_number, oid);
  if (!packet || !PassesOwnCheck(*packet)) return;
  if (x.level >= 2) ConsolePrint("%s", check_trace);
  if (!SendWholePacket(x.connection->socket, packet->bytes.data(), packet->bytes.size())) {
    // For a known terminal nothing has been heard in this exchange yet, so Exchange_ also clears
    // the registry; after an authorisation the settled flag prevents that.
    x.result = after_auth ? kExchangeNotConfirmed : kExchangeNoResponse;
    x.done = true;
    return;
  }
  x.tele_sent = true;
  if (after_auth) {
    if (x.level >= 2) {
      ConsolePrint("\nSEND NEW TELEDATA PACKET !\n");
      TraceHex(packet->bytes.data(), packet->bytes.size());
      ConsolePrint("\n");
    }
    if (x.level >= 4) WriteDebugFile("test.dmp", packet->bytes.data(), packet->bytes.size());
  }
}

// An accepting code leads on to the teledata and a denial ends the exchange. Other codes change
// nothing, auth_answered included, so a later answer can still decide.
void AuthorisationAnswer(Exchange& x, uint8_t code, const char* check_trace) {
  if (code == EGTS::kResultOk || code == 152) {
    x.auth_answered = true;
    // Set before the teledata goes out, so that a failed send does not make Exchange_ forget all
    // terminals.
    x.settled = true;
    SetImeiState(x.record->ObjectID, 1);
    SendTeledata(x, x.oid != 0 ? x.oid : x.tid, true, check_trace);
  } else if (code == EGTS::kResultAuthDeniedForSender || code == EGTS::kResultAuthDenied) {
    // A refused terminal's message is dropped.
    x.auth_answered = true;
    x.settled = true;
    x.result = kExchangeHandled;
    x.done = true;
  }
}

void Confirmation(Exchange& x) {
  SetLastDeliveryTimeNow();
  if (x.level >= 2) ConsolePrint("DELETE CURRENT DATA from storage\n");
  x.settled = true;
  x.result = kExchangeHandled;
  x.done = true;
}

void WalkSubrecords(Exchange& x, const uint8_t* data, std::size_t size, uint8_t sst, uint8_t rst,
                    bool in_response) {
  // A subrecord is one byte SRT, two bytes SRL, then SRL bytes of data. The lengths come from the
  // server, so each is checked before it is used; a wrong one ends the walk, as the start of the
  // next subrecord is then unknown.
  std::size_t at = 0;
  while (at < size && !x.done) {
    if (size - at < 3) {
      if (x.level >= 2) ConsolePrint("Invalid data length\n");
      return;
    }
    uint8_t srt = data[at];
    uint16_t srl = 0;
    EGTS::ReadUInt16(srl, data + at + 1);
    // At least 3 bytes are left here, so the subtraction cannot wrap. With 10 left, an SRL of 7
    // fits and 8 does not.
    if (srl > size - at - 3) {
      if (x.level >= 2) ConsolePrint("Invalid data length\n");
      return;
    }
    const uint8_t* sub = data + at + 3;
    // An empty subrecord is stepped over, which guarantees that sub[0] exists for a result code.
    if (srl > 0) {
      if (x.level >= 2) {
        ConsolePrint(in_response ? "\nnew subrecord [%d]\n" : "\nNew subrecord [%d]\n", srt);
        TraceHex(sub, srl);
        ConsolePrint("\n-----------------------\n");
      }
      if (rst == EGTS::kAuthService) {
        // An authorisation answer counts once, and only for this
        // exchange's authorisation record (its RN is the packet number).
        if (x.auth_sent && !x.auth_answered) {
          // The record response carries the confirmed RN in two bytes and the code in the third,
          // hence the minimum of 3.
          if (srt == EGTS::kSrtRecordResponse && srl >= 3) {
            uint16_t crn = 0;
            EGTS::ReadUInt16(crn, sub);
            if (crn == x.connection->packet_number) AuthorisationAnswer(x, sub[2], "good combined packet \n");
          } else if (srt == EGTS::kSrtResultCode) {
            AuthorisationAnswer(x, sub[0], in_response ? "Good combined packet \n" : "good combined packet \n");
          }
        }
      } else if (sst == EGTS::kTeledataService && srt == EGTS::kSrtRecordResponse && srl >= 3) {
        uint16_t crn = 0;
        EGTS::ReadUInt16(crn, sub);
        // Only the confirmation of the record sent in this exchange counts;
        // stale, doubled and foreign ones are passed over.
        if (x.tele_sent && crn == x.record_number) {
          // A refusal closes the exchange only for a terminal that was registered before it; after
          // a fresh authorisation the loop reads on.
          if (sub[2] == 0) {
            Confirmation(x);
          } else if (x.registered) {
            ConsolePrint("Teledata record %u refused [%d]\r\n", static_cast<unsigned>(crn), sub[2]);
            x.settled = true;
            x.result = kExchangeHandled;
            x.done = true;
          }
        }
      }
    }
    // Even an SRL of 0 moves on by 3, so the walk comes to an end.
    at += 3u + srl;
  }
}

// Walks the records of a frame; every record's RN goes to *records (for
// the answer to an application-data packet) even after the exchange is
// settled.
void WalkRecords(Exchange& x, const uint8_t* data, std::size_t size, bool in_response,
                 std::vector<ServerRecord>* records) {
  std::size_t at = 0;
  while (at < size) {
    const uint8_t* r = data + at;
    const std::size_t left = size - at;
    // RL, RN and the flags take 5 bytes. OID, event id and time add 4 each when flagged, then come
    // SST and RST: with all three the header is 5 + 12 + 2 = 19 bytes.
    std::size_t header = 5;
    if (left < header + 2) {
      if (x.level >= 2) ConsolePrint("Invalid data length\n");
      return;
    }
    uint16_t rl = 0, rn = 0;
    EGTS::ReadUInt16(rl, r);
    EGTS::ReadUInt16(rn, r + 2);
    const uint8_t rfl = r[4];
    if (rfl & EGTS::kRflObjectId) {
      if (left < header + 4 + 2) {
        if (x.level >= 2) ConsolePrint("Invalid data length\n");
        return;
      }
      // Stored before the subrecords are walked, because an authorisation answer among them sends
      // the teledata with this OID.
      EGTS::ReadUInt32(x.oid, r + header);
      header += 4;
    }
    if (rfl & EGTS::kRflEventId) header += 4;
    if (rfl & EGTS::kRflTime) header += 4;
    // The first check covered the shortest header only; the optional fields may have pushed the
    // services past the end.
    if (left < header + 2) {
      if (x.level >= 2) ConsolePrint("Invalid data length\n");
      return;
    }
    const uint8_t sst = r[header], rst = r[header + 1];
    header += 2;
    if (x.level >= 3) ConsolePrint("SST = %d; RST = %d\n", sst, rst);
    if (records) records->push_back({rn, sst, rst});
    // A subrecord header alone needs 3 bytes, so 1 or 2 cannot be valid, while 0 is a record
    // without data. left is at least header here, so the difference does not wrap.
    if (rl > left - header || (rl > 0 && rl <= 2)) {
      if (x.level >= 2) ConsolePrint("Invalid data length\n");
      return;
    }
    if (rl > 0 && !x.done) {
      if (x.level >= 2) {
        ConsolePrint("RD data....\n");
        TraceHex(r + header, rl);
        ConsolePrint("\n");
      }
      WalkSubrecords(x, r + header, rl, sst, rst, in_response);
    }
    at += header + rl;
  }
}

// The answer every receiver owes to an application-data packet: a response
// packet confirming each of its records.
void AnswerServerPacket(Exchange& x, uint16_t server_pid, const std::vector<ServerRecord>& records) {
  EGTS::Transport_Header header;
  header.flags = 0x02;
  header.PID = 1;
  header.PT = EGTS::kPacketResponse;
  EGTS::Packet_Holder holder(EGTS::kPacketResponse);
  auto* response = holder.packet_as<EGTS::Packet_Response>();
  if (!response) return;
  response->RPID = server_pid;
  response->PR = 0;
  for (const ServerRecord& received : records) {
    EGTS::Service_Record record;
    record.header.RN = received.rn;
    // The two services change places, since the answer travels the other way.
    record.header.SST = received.rst;
    record.header.RST = received.sst;
    auto* confirmation = new EGTS::Subrecord_RECORD_RESPONSE;
    confirmation->CRN = received.rn;
    confirmation->RST = 0;
    record.subrecords.emplace_back(EGTS::kSrtRecordResponse, confirmation);
    record.length();
    response->records.push_back(std::move(record));
  }
  // The frame's length is final only once the last record has been added.
  header.FDL = holder.packet()->length();
  EGTS::bytestream stream;
  if (EGTS::EncodePacket(stream, header, holder) != EGTS::kResultOk || !stream.data()) return;
  SendWholePacket(x.connection->socket, stream.data(), stream.length());
}

void HandlePacket(Exchange& x, const uint8_t* packet, const EGTS::Transport_Header& header) {
  const uint8_t* frame = packet + header.HL;
  const std::size_t fdl = header.FDL;
  if (x.level >= 3) {
    ConsolePrint("\nsfrd[");
    TraceHex(frame, fdl);
    ConsolePrint("\n");
    ConsolePrint("]\n");
  }
  if (header.PT == EGTS::kPacketResponse) {
    if (x.level >= 2) ConsolePrint("response data\n");
    x.response_seen = true;
    // RPID takes two bytes and PR one; the records of a response start after them.
    if (fdl >= 3) WalkRecords(x, frame + 3, fdl - 3, true, nullptr);
  } else if (header.PT == EGTS::kPacketAppdata) {
    if (x.level >= 2) ConsolePrint("app data\n");
    std::vector<ServerRecord> records;
    // The walk collects the record numbers for the answer. An authorisation accepted in it sends
    // the teledata at once, so that goes out ahead of the confirmation.
    WalkRecords(x, frame, fdl, false, &records);
    AnswerServerPacket(x, header.PID, records);
  }
}

int Exchange_(const char* egts_id, COORDRECORD* record, const EGTSSETTINGS* settings, EGTSCONNECTION* connection,
              uint16_t record_number) {
  Exchange x;
  x.connection = connection;
  x.record = record;
  x.level = connection->debug_level;
  x.record_number = record_number;
  // Set before the id is looked up, so a record that is held back by the comparer map also moves
  // the exchange time.
  SetLastExchangeTimeNow();

  std::string id = egts_id;
  if (settings->file_comparer != 0) {
    auto mapped = ComparerMap.find(id);
    if (mapped == ComparerMap.end()) {
      if (x.level >= 2) ConsolePrint("!!!!RRR---------------\n");
      // An id the comparer map does not list is not forwarded: nothing is sent, and the record
      // counts as handled.
      return kExchangeHandled;
    }
    id = mapped->second;
  }

  const uint32_t known_tid = GetImeiTerminalId(record->ObjectID);
  x.registered = IsImeiRegistered(id.c_str()) != nullptr;
  if (!x.registered) {
    std::unique_ptr<PACKETDATA> auth = BuildAuthPacket(id, record, connection, settings->hdid,
                                                       static_cast<uint16_t>(settings->device_without_prefix_len),
                                                       &x.tid);
    if (!auth || !PassesOwnCheck(*auth)) return kExchangeNoAuthPacket;
    if (!SendWholePacket(connection->socket, auth->bytes.data(), auth->bytes.size())) {
      if (x.level >= 2) ConsolePrint("!!!!---------------[%d]\n", WSAGetLastError());
      return kExchangeNotConfirmed;
    }
    x.auth_sent = true;
    SAVEIMEIDATA data;
    data.state = 0;
    data.terminal_id = x.tid;
    // Entered only after the whole packet was sent, so a failed send leaves a new terminal
    // unregistered. State 0 stays until the server accepts.
    RegisterImei(record->ObjectID, data);
  } else {
    SendTeledata(x, known_tid, false, "good combined packet \n");
  }

  uint8_t buffer[kReadSize];
  // A reference, so whatever is left when this function returns is still there for the next
  // exchange on the connection.
  std::vector<uint8_t>& pending = connection->pending;
  int last_count = 0;
  for (;;) {
    // Held bytes are used up before recv is called, which could otherwise wait although an answer
    // is already here. One read may also bring several packets.
    while (!x.done) {
      EGTS::Transport_Header header;
      std::size_t size = 0;
      AnswerCut cut = CutAnswerPacket(pending.data(), pending.size(), &header, &size);
      if (cut == AnswerCut::kNeedMore) break;
      if (x.level >= 2) ConsolePrint("now result = %d\n", x.result);
      if (cut == AnswerCut::kBadHeader) {
        // Without a valid header the start of the next packet cannot be found, so all held bytes
        // go.
        pending.clear();
        return kExchangeBadHeader;
      }
      if (header.FDL == 0) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
        return kExchangeEmptyFrame;
      }
      if (CheckDataCrc(pending.data(), static_cast<uint32_t>(size), header) == EGTS::kResultOk) {
        // Copied out and erased first, so the buffer already starts at the next packet while this
        // one is handled.
        std::vector<uint8_t> packet(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
        HandlePacket(x, packet.data(), header);
      } else {
        // The header was sound, so its length still tells where the next packet begins; only this
        // one is dropped.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
      }
      if (!x.done && x.level >= 2) ConsolePrint("\n\n");
    }
    if (x.done) break;
    int count = recv(connection->socket, reinterpret_cast<char*>(buffer), static_cast<int>(kReadSize), 0);
    last_count = count;
    // Zero means the server closed the connection, a negative count a socket error; both end the
    // wait with the result reached so far.
    if (count <= 0) break;
    if (x.level >= 11) {
      ConsolePrint("____ANSWER\n");
      if (count > 1000) ConsolePrint("size = %d\n", count);
      WriteDebugFile("fff.hex", buffer, static_cast<std::size_t>(count));
    }
    pending.insert(pending.end(), buffer, buffer + count);
  }
  if (x.level >= 2) ConsolePrint("[%d] READ COUNT  = %d; LastWSA=%d\n", x.result, last_count, WSAGetLastError());
  // Nothing answered at all: the server may have lost its state, so every
  // terminal authorises again.
  if (!x.response_seen && !x.settled) {
    ClearDeviceRegistry();
    x.result = kExchangeNoResponse;
  }
  return x.result;
}

}  // namespace

// send may take only part: if 600 of 1000 bytes go, the next round offers the other 400. A false
// return can follow after some bytes were already sent.
bool SendWholePacket(SOCKET socket, const uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    // send takes its length as an int, so a larger count goes out in steps of at most INT_MAX.
    int chunk = count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    int sent = send(socket, reinterpret_cast<const char*>(bytes), chunk, 0);
    if (sent <= 0) return false;
    bytes += sent;
    count -= static_cast<std::size_t>(sent);
  }
  return true;
}

int egtsproc(const char* egts_id, COORDRECORD* record, const EGTSSETTINGS* settings, const char* /*label*/,
             EGTSCONNECTION* connection, uint16_t record_number) {
  // The connection is tested here as well, because the arguments are checked only on the next
  // line.
  if (connection && connection->debug_level >= 2) ConsolePrint("egts proc\n");
  if (!egts_id || !record || !connection || !settings) return kExchangeMissingArgument;
  // Building packets and growing the buffers allocate memory and may throw; the caller gets a
  // result code instead.
  try {
    return Exchange_(egts_id, record, settings, connection, record_number);
  } catch (...) {
    ConsolePrint("bug in egtsproc\r\n");
    return kExchangeException;
  }
}

// Gives each missing argument its own code, -11 to -14, where egtsproc has a single one for all
// four.
int TryProcessEgts(const char* egts_id, COORDRECORD* record, const EGTSSETTINGS* settings, const char* label,
                   EGTSCONNECTION* connection, uint16_t record_number) {
  if (!egts_id) return -11;
  if (!record) return -12;
  if (!settings) return -13;
  if (!connection) return -14;
  try {
    return egtsproc(egts_id, record, settings, label, connection, record_number);
  } catch (...) {
    return -100;
  }
}
