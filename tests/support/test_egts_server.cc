// A test EGTS server: listens on 127.0.0.1, cuts the client's stream into
// transport packets, checks their checksums, writes one JSON line per
// packet and per record it received, and answers as its scenario says,
// with one JSON line per record confirmation it sent.
// Its byte layout and checksums are its own, so that a fault of the codec
// under test cannot hide behind the same fault here.
//
//   test_egts_server [--port N] [--log FILE] [--scenario FILE] [switch ...]
//
// Switches (also read from the scenario file, separated by blanks):
//   auth=R|none  auth-code=R  auth-split  tele=R|empty|stale|twice
//   delay=MS  silent  close-on-receipt  close-after=K  split=N:MS  coalesce
//   bad-hcs  bad-sfrcs  fdl0  fdl-over=N  rl-over  srl-over  once  expect-ack
// "once" limits the damaging switches to the first answer packet.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- checksums, bit by bit ----

uint8_t Crc8(const uint8_t* data, std::size_t count) {
  // High bit first, polynomial 0x31, no final inversion. No bytes at all give the start value
  // 0xFF.
  uint8_t crc = 0xFF;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x31) : static_cast<uint8_t>(crc << 1);
  }
  return crc;
}

uint16_t Crc16(const uint8_t* data, std::size_t count) {
  // The same scheme at 16 bits: each byte enters at the top, and the polynomial is 0x1021.
  uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  // The top byte is widened to unsigned before its shift, as a value from 0x80 up would not fit a
  // signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Low byte first: 0x1234 is appended as 34 12.
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- scenario ----

struct Scenario {
  int auth = 0;          // -1: none
  int auth_code = -1;    // -1: no RESULT_CODE packet
  bool auth_split = false;
  // Kept as text because it holds either a result number or one of the words that Answers compares
  // it with.
  std::string tele = "0";
  int delay_ms = 0;
  bool silent = false;
  bool close_on_receipt = false;
  int close_after = 0;
  int split_bytes = 0, split_ms = 0;
  bool coalesce = false;
  bool bad_hcs = false, bad_sfrcs = false, fdl0 = false, rl_over = false, srl_over = false;
  int fdl_over = 0;
  bool once = false;
  bool expect_ack = false;
};

// Returns false for an unknown switch or a split= without both numbers. A switch given twice keeps
// the later value.
bool ApplySwitch(Scenario& s, const std::string& sw) {
  auto value = [&](const char* key) -> const char* {
    std::size_t n = std::strlen(key);
    // Gives the rest of the switch after the key. The "=" is part of the key, so "auth-code=5"
    // does not match "auth=".
    return sw.compare(0, n, key) == 0 ? sw.c_str() + n : nullptr;
  };
  const char* v;
  if ((v = value("auth="))) s.auth = std::strcmp(v, "none") == 0 ? -1 : std::atoi(v);
  else if ((v = value("auth-code="))) s.auth_code = std::atoi(v);
  else if (sw == "auth-split") s.auth_split = true;
  else if ((v = value("tele="))) s.tele = v;
  else if ((v = value("delay="))) s.delay_ms = std::atoi(v);
  else if (sw == "silent") s.silent = true;
  else if (sw == "close-on-receipt") s.close_on_receipt = true;
  else if ((v = value("close-after="))) s.close_after = std::atoi(v);
  else if ((v = value("split="))) {
    // "split=10:50" gives 10 bytes and 50 ms.
    if (std::sscanf(v, "%d:%d", &s.split_bytes, &s.split_ms) != 2) return false;
  } else if (sw == "coalesce") s.coalesce = true;
  else if (sw == "bad-hcs") s.bad_hcs = true;
  else if (sw == "bad-sfrcs") s.bad_sfrcs = true;
  else if (sw == "fdl0") s.fdl0 = true;
  else if ((v = value("fdl-over="))) s.fdl_over = std::atoi(v);
  else if (sw == "rl-over") s.rl_over = true;
  else if (sw == "srl-over") s.srl_over = true;
  else if (sw == "once") s.once = true;
  else if (sw == "expect-ack") s.expect_ack = true;
  else return false;
  return true;
}

// Filled in by main before the first connection is accepted and only read after that, so the
// connection threads use it without a lock.
Scenario g_scenario;
FILE* g_log = stdout;
std::mutex g_log_lock;
// Counts packets over all connections, so close-after can be reached by several connections
// together.
std::atomic<int> g_packets_received{0};
std::atomic<bool> g_close_after_done{false};
// One flag for the whole run: with "once", a client that connects again gets undamaged packets.
std::atomic<bool> g_damage_used{false};
std::atomic<int> g_connections{0};

void Log(const std::string& line) {
  // Connection threads share the log; the lock keeps their lines whole, and the flush lets a test
  // read each line while the server still runs.
  std::lock_guard<std::mutex> hold(g_log_lock);
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

// ---- answers ----

// One record without optional fields: RL, RN, RFL 0, SST, RST, data.
Bytes Record(uint16_t rn, uint8_t sst, uint8_t rst, const Bytes& subrecords, bool rl_over) {
  Bytes r;
  // With rl_over the length claims 10 bytes more than follow; the data itself is unchanged.
  Put16(r, static_cast<uint16_t>(subrecords.size() + (rl_over ? 10 : 0)));
  Put16(r, rn);
  r.push_back(0);
  r.push_back(sst);
  r.push_back(rst);
  r.insert(r.end(), subrecords.begin(), subrecords.end());
  return r;
}

Bytes Subrecord(uint8_t srt, const Bytes& data, bool srl_over) {
  Bytes s;
  s.push_back(srt);
  Put16(s, static_cast<uint16_t>(data.size() + (srl_over ? 10 : 0)));
  s.insert(s.end(), data.begin(), data.end());
  return s;
}

struct Connection {
  int fd = -1;
  int id = 0;
  // Packet and record numbers start at 1 on each connection and wrap after 65535.
  uint16_t next_pid = 1;
  uint16_t next_rn = 1;
  int previous_tele_rn = -1;
  int appdata_sent = 0;
  int acks = 0;
  // Numbers of the type 1 packets sent here, against which WalkRecords matches the client's
  // acknowledgements.
  std::vector<uint16_t> appdata_pids;
};

// Whether a damaging switch acts on the packet being built now.
bool DamageNow() {
  if (!g_scenario.once) return true;
  // The exchange lets just one caller see false, even when two connections build packets at the
  // same moment.
  return !g_damage_used.exchange(true);
}

// A whole transport packet, with the scenario's damage when `damage`.
Bytes Packet(Connection& c, uint8_t pt, const Bytes& frame, bool damage) {
  const Scenario& s = g_scenario;
  // DamageNow comes last because asking it uses up the "once" allowance; a packet with nothing to
  // damage must not spend it.
  bool hurt = damage && (s.bad_hcs || s.bad_sfrcs || s.fdl0 || s.fdl_over) && DamageNow();
  // The header is 11 bytes: these five, the frame length at 5, the packet number at 7, the type at
  // 9 and the checksum at 10. The byte at 3 is the header's own length.
  Bytes p = {1, 0, 0, 11, 0};
  uint16_t fdl = static_cast<uint16_t>(frame.size());
  if (hurt && s.fdl0) fdl = 0;
  if (hurt && s.fdl_over) fdl = static_cast<uint16_t>(fdl + s.fdl_over);
  Put16(p, fdl);
  Put16(p, c.next_pid++);
  p.push_back(pt);
  // Computed after the length was altered, so a wrong frame length still comes under a matching
  // header checksum and the client has to notice the length itself.
  p.push_back(Crc8(p.data(), p.size()));
  if (hurt && s.bad_hcs) p.back() ^= 0xFF;
  // A zero frame length means that neither frame nor frame checksum follows, so the packet ends
  // with its header.
  if (hurt && s.fdl0) return p;
  p.insert(p.end(), frame.begin(), frame.end());
  uint16_t crc = Crc16(frame.data(), frame.size());
  if (hurt && s.bad_sfrcs) crc ^= 0xFFFF;
  Put16(p, crc);
  return p;
}

Bytes ResponseFrame(uint16_t rpid, const Bytes& records) {
  Bytes f;
  Put16(f, rpid);
  f.push_back(0);  // PR
  f.insert(f.end(), records.begin(), records.end());
  return f;
}

// A response packet confirming one record of the client's packet.
Bytes RecordResponsePacket(Connection& c, uint16_t rpid, uint8_t service, uint16_t crn, uint8_t result) {
  const Scenario& s = g_scenario;
  // Length damage draws on the same "once" allowance and is asked for before Packet runs, so with
  // both kinds of switch set the length damage takes it.
  bool length_damage = (s.rl_over || s.srl_over) && DamageNow();
  Bytes rr;
  Put16(rr, crn);
  rr.push_back(result);
  // The confirmation is 3 bytes long, so the subrecord is 6 bytes and the record 13. With the
  // response prefix of 3 the frame is 16, and the whole packet 29 bytes.
  Bytes sub = Subrecord(0, rr, length_damage && s.srl_over);
  Bytes rec = Record(c.next_rn++, service, service, sub, length_damage && s.rl_over);
  return Packet(c, 0, ResponseFrame(rpid, rec), true);
}

// Never damaged, so putting it in front of an answer does not use up "once".
Bytes EmptyResponsePacket(Connection& c, uint16_t rpid) { return Packet(c, 0, ResponseFrame(rpid, {}), false); }

Bytes ResultCodePacket(Connection& c, uint8_t code) {
  Bytes sub = Subrecord(9, {code}, false);
  Bytes rec = Record(c.next_rn++, 1, 1, sub, false);
  // Noted before Packet is called, since Packet takes this number and moves next_pid on.
  c.appdata_pids.push_back(c.next_pid);
  ++c.appdata_sent;
  return Packet(c, 1, rec, true);
}

bool SendAll(int fd, const uint8_t* data, std::size_t count) {
  while (count > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the client into an error return instead of a signal.
    ssize_t n = send(fd, data, count, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// One write of the server (split in two when the scenario says so).
bool Write(Connection& c, const Bytes& bytes) {
  const Scenario& s = g_scenario;
  // A write no longer than the split size goes out whole. With split=10:50 a 29-byte packet goes
  // out as 10 bytes, a pause of 50 ms, then 19 bytes.
  if (s.split_bytes > 0 && static_cast<std::size_t>(s.split_bytes) < bytes.size()) {
    if (!SendAll(c.fd, bytes.data(), s.split_bytes)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(s.split_ms));
    return SendAll(c.fd, bytes.data() + s.split_bytes, bytes.size() - s.split_bytes);
  }
  return SendAll(c.fd, bytes.data(), bytes.size());
}

// The log line of one record confirmation, written once its answer went out.
std::string ConfirmLine(const Connection& c, uint16_t rpid, uint8_t service, uint16_t crn, uint8_t result) {
  // The JSON object is left open on purpose: Serve adds the sending time and the closing brace
  // after the write has succeeded.
  std::ostringstream line;
  line << "{\"event\":\"confirm\",\"conn\":" << c.id << ",\"rpid\":" << rpid << ",\"service\":" << int(service)
       << ",\"crn\":" << crn << ",\"result\":" << int(result);
  return line.str();
}

// The writes that answer one record of the client; *confirms gets the log
// line of each record confirmation among them.
std::vector<Bytes> Answers(Connection& c, uint16_t pid, uint16_t rn, uint8_t sst, bool is_auth,
                           std::vector<std::string>* confirms) {
  const Scenario& s = g_scenario;
  std::vector<Bytes> writes;
  // An authorisation subrecord decides before the service number does. A record that has none and
  // is not for service 2 gets no answer.
  if (is_auth) {
    Bytes response, code;
    if (s.auth >= 0) {
      response = RecordResponsePacket(c, pid, 1, rn, static_cast<uint8_t>(s.auth));
      confirms->push_back(ConfirmLine(c, pid, 1, rn, static_cast<uint8_t>(s.auth)));
    }
    // Independent of the confirmation: with auth=none and an auth-code the client gets the result
    // code alone.
    if (s.auth_code >= 0) code = ResultCodePacket(c, static_cast<uint8_t>(s.auth_code));
    if (s.auth_split) {
      if (!response.empty()) writes.push_back(response);
      if (!code.empty()) writes.push_back(code);
    } else {
      // Without auth-split both packets leave in one write, the confirmation first, so the client
      // has to cut them apart.
      response.insert(response.end(), code.begin(), code.end());
      if (!response.empty()) writes.push_back(response);
    }
  } else if (sst == 2) {
    if (s.tele == "empty") {
      writes.push_back(Packet(c, 0, ResponseFrame(pid, {}), true));
    } else if (s.tele == "stale") {
      // Confirms the record before this one. The first telemetry record has no predecessor, so its
      // number less one is used; 0 wraps to 65535.
      uint16_t crn = c.previous_tele_rn >= 0 ? static_cast<uint16_t>(c.previous_tele_rn) : static_cast<uint16_t>(rn - 1);
      writes.push_back(RecordResponsePacket(c, pid, 2, crn, 0));
      confirms->push_back(ConfirmLine(c, pid, 2, crn, 0));
    } else if (s.tele == "twice") {
      for (int i = 0; i < 2; ++i) {
        writes.push_back(RecordResponsePacket(c, pid, 2, rn, 0));
        confirms->push_back(ConfirmLine(c, pid, 2, rn, 0));
      }
    } else {
      // Anything but the three words is read as a number: tele=3 confirms with result 3.
      uint8_t result = static_cast<uint8_t>(std::atoi(s.tele.c_str()));
      writes.push_back(RecordResponsePacket(c, pid, 2, rn, result));
      confirms->push_back(ConfirmLine(c, pid, 2, rn, result));
    }
    // Set after the answer is built, or "stale" would confirm the current record.
    c.previous_tele_rn = rn;
  }
  if (s.coalesce) {
    // Every answer goes out behind an empty response packet in one write.
    for (Bytes& w : writes) {
      // Built after the answer it precedes, so it carries the higher packet number: answer 1
      // travels behind empty packet 2.
      Bytes joined = EmptyResponsePacket(c, pid);
      joined.insert(joined.end(), w.begin(), w.end());
      w.swap(joined);
    }
  }
  return writes;
}

// ---- reading the client ----

// Walks the records of a frame; false when a length runs past its bounds.
bool WalkRecords(Connection& c, uint16_t pid, uint8_t pt, const uint8_t* frame, std::size_t size,
                 std::vector<Bytes>* writes, std::vector<std::string>* confirms) {
  std::size_t at = 0;
  // A response frame starts with the confirmed packet's number and a result byte; any records
  // follow from offset 3.
  if (pt == 0) {
    if (size < 3) return false;
    uint16_t rpid = Get16(frame);
    std::ostringstream ack;
    bool matched = false;
    for (uint16_t sent : c.appdata_pids) matched = matched || sent == rpid;
    // Counts acknowledgements, not packets: a second one for the same number counts again.
    if (matched) ++c.acks;
    ack << "{\"event\":\"ack\",\"conn\":" << c.id << ",\"rpid\":" << rpid << ",\"pr\":" << int(frame[2])
        << ",\"matched\":" << (matched ? "true" : "false") << ",\"ms\":" << NowMs() << "}";
    Log(ack.str());
    at = 3;
  }
  while (at < size) {
    // The shortest record header: length 2, number 2, flags 1 and two service bytes.
    if (size - at < 7) return false;
    const uint8_t* r = frame + at;
    uint16_t rl = Get16(r), rn = Get16(r + 2);
    uint8_t rfl = r[4];
    std::size_t header = 5;
    uint32_t oid = 0;
    // The low three flag bits each announce a four-byte field, in this order. Only the first is
    // read, the others are stepped over. Flags 0x05 make the header 5 + 4 + 4 + 2 = 15 bytes.
    if (rfl & 0x01) { if (size - at < header + 4) return false; oid = Get32(r + header); header += 4; }
    if (rfl & 0x02) header += 4;
    if (rfl & 0x04) header += 4;
    if (size - at < header + 2) return false;
    uint8_t sst = r[header], rst = r[header + 1];
    header += 2;
    // The check above guarantees that the header fits, so this unsigned subtraction cannot wrap.
    if (size - at - header < rl) return false;
    std::ostringstream line;
    line << "{\"event\":\"record\",\"conn\":" << c.id << ",\"pid\":" << pid << ",\"pt\":" << int(pt)
         << ",\"rn\":" << rn << ",\"rfl\":" << int(rfl) << ",\"oid\":" << oid << ",\"sst\":" << int(sst)
         << ",\"rst\":" << int(rst) << ",\"ms\":" << NowMs() << ",\"subrecords\":[";
    bool is_auth = false;
    const uint8_t* s = r + header;
    std::size_t sat = 0;
    bool first = true;
    while (sat < rl) {
      // A bad subrecord length ends the walk before this record's line is logged or its answer
      // built. Lines and answers of earlier records in the packet stand.
      if (rl - sat < 3) return false;
      uint8_t srt = s[sat];
      uint16_t srl = Get16(s + sat + 1);
      if (rl - sat - 3 < srl) return false;
      const uint8_t* d = s + sat + 3;
      line << (first ? "" : ",") << "{\"srt\":" << int(srt) << ",\"srl\":" << srl;
      first = false;
      if (srt == 1 && srl >= 5) {
        is_auth = true;
        line << ",\"tid\":" << Get32(d) << ",\"flg\":" << int(d[4]);
        std::size_t i = 5;
        // The optional fields lie one behind the other, so the offset moves only past a field that
        // is there. With both bits set hdid is at 5 and imei at 7, which takes at least 22 bytes.
        if ((d[4] & 1) && srl >= i + 2) { line << ",\"hdid\":" << Get16(d + i); i += 2; }
        if ((d[4] & 2) && srl >= i + 15) {
          line << ",\"imei\":\"";
          for (std::size_t k = 0; k < 15 && d[i + k]; ++k) {
            unsigned char ch = d[i + k];
            // Quotes, backslashes and bytes outside printable ASCII are escaped so that whatever
            // the client sends, the line stays valid JSON.
            if (ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\') line << ch;
            else { char esc[8]; std::snprintf(esc, sizeof esc, "\\u%04x", ch); line << esc; }
          }
          line << "\"";
        }
      } else if (srt == 16 && srl >= 21) {
        // Values are logged as the raw integers received, without scaling.
        line << ",\"ntm\":" << Get32(d) << ",\"lat\":" << Get32(d + 4) << ",\"lon\":" << Get32(d + 8)
             << ",\"flg\":" << int(d[12]) << ",\"spd\":" << Get16(d + 13) << ",\"dir\":" << int(d[15]);
      } else if (srt == 0 && srl >= 3) {
        line << ",\"crn\":" << Get16(d) << ",\"result\":" << int(d[2]);
      }
      line << "}";
      sat += 3u + srl;
    }
    line << "]}";
    Log(line.str());
    // Only type 1 packets are answered; the client's responses are logged and never confirmed in
    // turn.
    if (pt == 1 && writes) {
      std::vector<Bytes> more = Answers(c, pid, rn, sst, is_auth, confirms);
      writes->insert(writes->end(), more.begin(), more.end());
    }
    at += header + rl;
  }
  return true;
}

void Serve(int fd, int id) {
  Connection c;
  c.fd = fd;
  c.id = id;
  Log("{\"event\":\"connect\",\"conn\":" + std::to_string(id) + ",\"ms\":" + std::to_string(NowMs()) + "}");
  Bytes buffer;
  uint8_t chunk[4096];
  bool open = true;
  while (open) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    // One recv may bring part of a packet or several, so bytes collect here until a whole packet
    // is present.
    buffer.insert(buffer.end(), chunk, chunk + n);
    // Cut whole packets off the front while there are any.
    while (open && buffer.size() >= 4) {
      uint8_t hl = buffer[3];
      // The stream has no marker to find the next packet by, so after an unknown first byte or
      // header length the connection is given up.
      if (buffer[0] != 1 || (hl != 11 && hl != 16)) {
        Log("{\"event\":\"bad-header\",\"conn\":" + std::to_string(id) + "}");
        open = false;
        break;
      }
      if (buffer.size() < hl) break;
      uint16_t fdl = Get16(&buffer[5]);
      // The two checksum bytes exist only when there is a frame: 11 + 16 + 2 = 29, but a bare
      // header is 11.
      std::size_t whole = hl + fdl + (fdl ? 2u : 0u);
      if (buffer.size() < whole) break;
      // The header checksum is the header's last byte and covers all those before it.
      bool hcs_ok = Crc8(buffer.data(), hl - 1) == buffer[hl - 1];
      bool sfrcs_ok = fdl == 0 || Crc16(&buffer[hl], fdl) == Get16(&buffer[hl + fdl]);
      uint16_t pid = Get16(&buffer[7]);
      uint8_t pt = buffer[9];
      int count = ++g_packets_received;
      std::ostringstream line;
      line << "{\"event\":\"packet\",\"conn\":" << id << ",\"pid\":" << pid << ",\"pt\":" << int(pt)
           << ",\"fdl\":" << fdl << ",\"hcs_ok\":" << (hcs_ok ? "true" : "false")
           << ",\"sfrcs_ok\":" << (sfrcs_ok ? "true" : "false") << ",\"ms\":" << NowMs() << "}";
      Log(line.str());
      std::vector<Bytes> writes;
      std::vector<std::string> confirms;
      // A packet with a wrong checksum is logged and counted but not walked, so it gets no answer,
      // and the connection stays open.
      if (hcs_ok && sfrcs_ok) {
        if (!WalkRecords(c, pid, pt, &buffer[hl], fdl, &writes, &confirms))
          Log("{\"event\":\"bad-lengths\",\"conn\":" + std::to_string(id) + "}");
      }
      // Only now, because the walk read straight from the buffer; the collected answers are
      // copies.
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(whole));
      const Scenario& s = g_scenario;
      // Closes before any answer is sent. The exchange is tried only once the count is reached, so
      // close-after=3 drops one connection at the third packet and later connections are served
      // normally.
      if (s.close_on_receipt ||
          (s.close_after > 0 && count >= s.close_after && !g_close_after_done.exchange(true))) {
        open = false;
        break;
      }
      if (s.silent) continue;
      // One delay for each client packet that has an answer, not one for each write.
      if (!writes.empty() && s.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.delay_ms));
      for (const Bytes& w : writes)
        if (!Write(c, w)) open = false;
      // A confirmation is logged only once its answer went out (as the
      // scenario's switches shaped it).
      if (open)
        for (const std::string& confirm : confirms) Log(confirm + ",\"ms\":" + std::to_string(NowMs()) + "}");
    }
  }
  // Compares the type 1 packets sent with the acknowledgements that matched, once the connection
  // has ended for whatever reason.
  if (g_scenario.expect_ack) {
    Log("{\"event\":\"acks\",\"conn\":" + std::to_string(id) + ",\"appdata\":" + std::to_string(c.appdata_sent) +
        ",\"acked\":" + std::to_string(c.acks) + "}");
  }
  Log("{\"event\":\"close\",\"conn\":" + std::to_string(id) + ",\"ms\":" + std::to_string(NowMs()) + "}");
  close(fd);
}

bool ReadScenarioFile(const char* path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string sw;
  while (in >> sw)
    if (!ApplySwitch(g_scenario, sw)) {
      std::fprintf(stderr, "unknown switch [%s] in %s\n", sw.c_str(), path);
      return false;
    }
  return true;
}

const char kUsage[] =
    "usage: test_egts_server [--port N] [--log FILE] [--scenario FILE] [switch ...]\n"
    "  --port N         listen on 127.0.0.1:N (0 or absent: a free port, printed as READY port=N)\n"
    "  --log FILE       append one JSON line per packet, record and confirmation to FILE\n"
    "  --scenario FILE  read switches from FILE, separated by blanks\n"
    "switches:\n"
    "  auth=R|none  auth-code=R  auth-split  tele=R|empty|stale|twice\n"
    "  delay=MS  silent  close-on-receipt  close-after=K  split=N:MS  coalesce\n"
    "  bad-hcs  bad-sfrcs  fdl0  fdl-over=N  rl-over  srl-over  once  expect-ack\n"
    "  (\"once\" limits the damaging switches to the first answer packet)\n";

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--log" && i + 1 < argc) {
      g_log = std::fopen(argv[++i], "a");
      if (!g_log) {
        std::perror(argv[i]);
        return 2;
      }
    } else if (arg == "--scenario" && i + 1 < argc) {
      // Applied at its place in the arguments, so a switch after --scenario overrides the file and
      // one before it is overridden.
      if (!ReadScenarioFile(argv[++i])) return 2;
    } else if (!ApplySwitch(g_scenario, arg)) {
      std::fprintf(stderr, "unknown switch [%s]\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // Lets a restarted server bind the same port while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
    std::perror("bind/listen");
    return 1;
  }
  socklen_t length = sizeof address;
  // With port 0 the system picks the port, so the real number has to be asked for.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // Printed once the socket is listening, so whoever reads this line can connect at once. The
  // flush is needed because stdout is buffered when it is a pipe.
  std::printf("READY port=%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    // Without this the system could hold back small writes and merge the pieces that split= and
    // auth-split keep apart.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Connections are numbered from 1. The threads are detached because this loop never ends; the
    // server runs until it is killed.
    std::thread(Serve, fd, ++g_connections).detach();
  }
}
