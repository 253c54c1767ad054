// Text dumps and code-name tables: whole texts compared line by line.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "egts/egts.h"
#include "egts_test_util.h"

namespace {

using namespace egts_test;
using namespace EGTS;

// The first check names the differing line. The second is needed because Lines() drops line ends,
// so "a" and "a\n" would pass the first.
void ExpectSameLines(const std::string& actual, const std::string& expected) {
  EXPECT_EQ(Lines(actual), Lines(expected));
  EXPECT_EQ(actual, expected);  // line ends and trailing text too
}

// Pairs known codes with codes that have no name, such as 165 and 166, to pin where each lookup
// falls back. The fallback is capitalised for result codes and lower case in the other tables.
TEST(Names, TablesAndFallbacks) {
  struct Case {
    const char* got;
    const char* want;
  } cases[] = {
      {ResultCodeText(0), "OK"},
      {ResultCodeText(1), "In progress"},
      {ResultCodeText(2), "Unspecified"},
      {ResultCodeText(151), "Authentification denied"},
      {ResultCodeText(165), "Unknown service subrecord type"},
      {ResultCodeText(166), "Unspecified"},
      {ServiceTypeName(3), "unspecified"},
      {ServiceTypeName(18), "EGTS_SMS_SERVICE"},
      {PacketTypeName(2), "EGTS_PT_SIGNED_APPDATA"},
      {PacketTypeName(3), "unspecified"},
      {PriorityName(0), "the highest"},
      {PriorityName(4), "unspecified"},
      {SubrecordTypeName(0), "EGTS_SR_RESPONSE"},
      {SubrecordTypeName(8), "EGTS_SR_SRV_INFO"},
      {SubrecordTypeName(62), "EGTS_SR_ECALL_TRACK_DATA"},
      {SubrecordTypeName(10), "unspecified"},
      {CommandTypeName(8), "EGTS_CT_DELIV"},
      {CommandTypeName(9), "unspecified"},
      {ConfirmationCodeName(6), "EGTS_CC_INPROG"},
      {ConfirmationCodeName(7), "unspecified"},
      {CommandCodeName(0x0404), "EGTS_UNIT_ID"},
      {CommandCodeName(0x020D), "EGTS_ECALL_TEST_NUMBER"},
      {CommandCodeName(9), "unspecified"},
  };
  // EXPECT_STREQ compares the characters; a plain comparison of const char* would compare
  // addresses.
  for (const Case& c : cases) EXPECT_STREQ(c.got, c.want);
  // Code 22 ends in the windows-1251 letters TE and A.
  EXPECT_STREQ(SubrecordTypeName(22), "EGTS_SR_LOOPIN_DA\xD2\xC0");
}

TEST(DumpTransportHeader, FlagsAndRouteFields) {
  Transport_Header h;
  // 0xA5 splits into prefix 10, route 1, encryption 00, compression 1 and priority 01. The set
  // route bit is what brings out the PRA, RCA and TTL lines.
  h.flags = 0xA5;
  h.HL = 16;
  h.PID = 7;
  h.PRA = 1;
  h.RCA = 2;
  h.TTL = 3;
  h.HCS = 0x5A;
  {
    // The inner block ends this capture before the next one starts, so its destructor puts the
    // former sink back and the second capture begins with an empty text.
    CapturedOutput out;
    DumpTransportHeader(h);
    ExpectSameLines(out.text(),
                    "  Protocol Version    - 1\n"
                    "  Security Key ID     - 0\n"
                    "  Flags               - 10100101b (0xA5)\n"
                    "       Prefix         - 10\n"
                    "       Route          -   1\n"
                    "       Encryption Alg -    00\n"
                    "       Compression    -      1\n"
                    "       Priority       -       01 (high)\n"
                    "  Header Length       - 16\n"
                    "  Header Encoding     - 0\n"
                    "  Frame Data Length   - 0\n"
                    "  Packet ID           - 7\n"
                    "  Peer Address        - 1\n"
                    "  Recipient Address   - 2\n"
                    "  TTL                 - 3\n"
                    "  Header Check Sum    - 0x5A\n");
  }
  // 0x1A is 00 0 11 0 10, with the route bit clear. One "No route info" line then replaces the
  // three route lines, which turns 16 lines into 14, although PRA, RCA and TTL still hold their
  // values.
  h.flags = 0x1A;
  CapturedOutput out;
  DumpTransportHeader(h);
  const auto lines = Lines(out.text());
  // ASSERT stops the test here, since the fixed indexes below would read past the end of a shorter
  // vector.
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[2], "  Flags               - 00011010b (0x1A)");
  EXPECT_EQ(lines[5], "       Encryption Alg -    11");
  EXPECT_EQ(lines[7], "       Priority       -       10 (middle)");
  EXPECT_EQ(lines[12], "  No route info       -");
}

TEST(PacketHolderDump, ServerAnswerWithRecordResponse) {
  // An 11-byte header (0b) announces a 16-byte body (10 00), then the body's checksum follows.
  // Two-byte values have the low byte first, so the last bytes 5c b3 are dumped as 0xB35C.
  const Bytes p = Hex(
      "01 00 00 0b 00 10 00 01 00 00 2e 01 00 00 06 00 01 00 00 01 01 00 03 00 01 00 00 5c b3");
  Transport_Header h;
  // Made for type 1, yet the dump shows type 0: decoding takes the packet type from the header,
  // not from the holder's constructor.
  Packet_Holder holder(1);
  // The dump below means something only after a successful decode, so a failure ends the test at
  // once.
  ASSERT_EQ(DecodePacket(p.data(), p.size(), h, holder, 1), 0);
  std::string text;
  holder.dump(&text);
  // The expected text follows the nesting of the data: packet, then record, then subrecord, each
  // level indented further. The record's 6 bytes are 3 of subrecord type and length plus the 3
  // bytes of the response.
  ExpectSameLines(text,
                  "  Packet Type         - (0)EGTS_PT_RESPONSE\n"
                  "  Service Layer CS    - 0xB35C\n"
                  "  Responded Packet ID - 1\n"
                  "  Processing Result   - 0 (OK)\n"
                  "\n"
                  "    Service Layer Record:\n"
                  "    ---------------------\n"
                  "    Validating Result    - 0 (OK)\n"
                  "\n"
                  "    Record Length               - 6\n"
                  "    Record Number               - 1\n"
                  "    Record flags                -     00000000b (0x00)\n"
                  "        Sourse Service On Device    - 0\n"
                  "        Recipient Service On Device -  0\n"
                  "        Group Flag                  -   0\n"
                  "        Record Processing Priority  -    00 (the highest)\n"
                  "        Time Field Exists           -      0\n"
                  "        Event ID Field Exists       -       0\n"
                  "        Object ID Field Exists      -        0\n"
                  "    Source Service Type         - 1 (EGTS_AUTH_SERVICE) \n"
                  "    Recipient Service Type      - 1 (EGTS_AUTH_SERVICE) \n"
                  "\n"
                  "       Subrecord Data:\n"
                  "       ------------------\n"
                  "       Validating Result   - 0 (OK)\n"
                  "\n"
                  "       Subrecord Type      - 0 (EGTS_SR_RESPONSE)\n"
                  "       Subrecord Length    - 3\n"
                  "       Confirmed Record Number- 1\n"
                  "       Record Status          - 0 (OK)\n");

  // Without an output text the same goes to the sink.
  CapturedOutput out;
  // The sink must receive exactly the text that was collected in the string above.
  holder.dump(nullptr);
  EXPECT_EQ(out.text(), text);
}

TEST(PacketHolderDump, NoPacketAndSignatures) {
  // PacketTypeName() has no name for type 3. The holder then prints as type 0 with a zero checksum
  // and no lines of a packet body.
  Packet_Holder none(3);
  std::string text;
  none.dump(&text);
  EXPECT_EQ(text, "  Packet Type         - (0)EGTS_PT_RESPONSE\n  Service Layer CS    - 0x0000\n");

  Packet_Holder signed_holder(2);
  // The pointer refers to the packet held by signed_holder, which must outlive it. Later changes
  // made through it show in the next dumps, so one holder serves all the signature cases.
  auto* s = signed_holder.packet_as<Packet_Signed_Appdata>();
  s->SIGL = 2;
  s->SIGD = {0xAB, 0x01};
  signed_holder.SFRCS = 0x1234;
  // The string is reused, and the comparisons count lines from the start of a single dump, so it
  // is emptied before each one.
  text.clear();
  signed_holder.dump(&text);
  EXPECT_EQ(text,
            "  Packet Type         - (2)EGTS_PT_SIGNED_APPDATA\n  Service Layer CS    - 0x1234\n"
            "  Signature Length    - 2\n  Signature Data      - AB01\n");

  // 513 is the first length above the limit of 512. SIGD still holds two bytes, so the error line
  // is chosen by SIGL and not by the size of the data.
  s->SIGL = 513;
  text.clear();
  signed_holder.dump(&text);
  EXPECT_EQ(Lines(text)[3],
            "  Signature Data      - ERROR: data length too long (should be less or equal to 512)");

  s->SIGL = 5;  // more than SIGD holds: only what is there
  text.clear();
  signed_holder.dump(&text);
  EXPECT_EQ(Lines(text)[3], "  Signature Data      - AB01");
}

TEST(RecordDump, OptionalLinesAndServiceSides) {
  // The lists name whole lines that must or must not occur; neither their order nor other lines
  // are checked.
  struct Case {
    uint8_t rfl;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {0x25,
       {"    Object Identifier (group)   - 77",
        "    Time                        - 0x00000000 (01.01.2010 00:00:00 GMT)",
        "    Record flags                -     00100101b (0x25)",
        "        Group Flag                  -   1"},
       {"    Event Identifier            - 9"}},
      {0xDB,
       {"    Object Identifier           - 77", "    Event Identifier            - 9",
        "        Record Processing Priority  -    11 (low)",
        "    Source Service Type         - 2 (EGTS_TELEDATA_SERVICE) from ST",
        "    Recipient Service Type      - 3 (unspecified) to ST"},
       {}},
  };
  // In 0x25 bits 0, 2 and 5 are set: object, time and group, with no event. In 0xDB bits 7 and 6
  // mark the two services as on the device, bits 4 and 3 give priority 11, and bits 1 and 0 bring
  // out the event and object lines.
  for (const Case& c : cases) {
    // The conversion to int makes the trace show a number; a uint8_t would be printed as a
    // character.
    SCOPED_TRACE(int{c.rfl});
    Service_Record r;
    r.header.RFL = c.rfl;
    // OID and EVID are set in both cases, so a line that stays out does so because of its flag and
    // not because the value is zero.
    r.header.OID = 77;
    r.header.EVID = 9;
    r.header.SST = 2;
    r.header.RST = 3;
    std::string text;
    r.dump(&text);
    const auto lines = Lines(text);
    // Elements are compared as whole lines, so a line that only begins with the expected text does
    // not count as found.
    for (const std::string& line : c.present)
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    for (const std::string& line : c.absent)
      EXPECT_EQ(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

// One row of the table below: how to build a subrecord and the exact text its dump must give. An
// empty text means that the subrecord must print nothing.
struct SubrecordDumpCase {
  const char* name;
  // Returns a new object that the caller must delete. The lambdas return pointers to derived
  // classes, which std::function converts to the base pointer.
  std::function<Subrecord_Class*()> make;
  std::string text;
};

// The objects are filled by hand and dumped without passing through encode() or decode(), so a
// failure here points to the dump or to the default member values.
TEST(SubrecordDump, Templates) {
  const SubrecordDumpCase cases[] = {
      {"result code", [] { return new Subrecord_AUTH_RESULT_CODE(); },
       "       Result Code            - 151 (Authentification denied)\n"},
      {"srv identity",
       [] {
         auto* s = new Subrecord_SRV_IDENTITY();
         s->service_type = 1;
         s->service_params = 4;
         return s;
       },
       "       Service Type           - 1 (EGTS_AUTH_SERVICE)\n"
       "       Service Paramemters    - 4\n"},
      {"pos data",
       [] {
         auto* s = new Subrecord_POS_DATA();
         // One day plus 1 h 1 min 1 s, counted from 01.01.2010, gives 02.01.2010 01:01:01.
         s->NTM = 86400 + 3661;
         // All bits set is the top of the scale and must print as exactly 90 degrees, while the
         // untouched LONG prints as 0.
         s->LAT = 0xFFFFFFFF;
         return s;
       },
       "02.01.2010 01:01:01.000 GMT\nLAT = 90.000000; LON = 0.000000\n"},
      {"abs dig",
       [] {
         auto* s = new Subrecord_ABS_DIG_SENS_DATA();
         s->DSN = 12;
         s->DSST = 1;
         return s;
       },
       "DSN = 12, DSST = 1\n"},
      {"abs an",
       [] {
         auto* s = new Subrecord_ABS_AN_SENS_DATA();
         s->ASN = 2;
         s->ASV = 1234;
         return s;
       },
       "AN = 2, VALUE = 1234\n"},
      {"no dump for term identity", [] { return new Subrecord_AUTH_TERM_IDENTITY(); }, ""},
      {"no dump for ad sensors", [] { return new Subrecord_AD_SENSORS_DATA(); }, ""},
      {"logger",
       [] {
         auto* s = new Subrecord_LOGGER_DATA();
         s->FLG = 3;
         s->TYPE = 'W';
         s->component = "gps";
         s->module = "m1";
         s->phone = "+7";
         s->data = std::make_shared<bytestream>();
         // Two bytes are enough to show that the dump prints the length of the data; the bytes
         // themselves do not appear.
         s->data->put16(0);
         return s;
       },
       "       Flags                  - 3\n       Type                   - W\n"
       "       Component Name         - 'gps'\n       Module Name            - 'm1'\n"
       "       Phone Number           - '+7'\n       Data Length            - 2\n"},
      {"wrapped", [] { return new Subrecord_WRAPPED_DATA(1, "112", nullptr); },
       "       Flags                  - 1\n       Phone Number           - '112'\n"
       "       Data Length            - 0\n"},
      {"raw msd",
       [] {
         auto* s = new Subrecord_ECALL_RAW_MSD_DATA();
         s->FM = 1;
         s->MSD = std::make_shared<bytestream>();
         // put16 stores the low byte first, so 0xBBAA comes out as AABB in the byte dump.
         s->MSD->put16(0xBBAA);
         return s;
       },
       "       Format                 - 1\n       Raw MSD data           - 2 bytes [AABB]\n"},
      {"raw msd without bytes", [] { return new Subrecord_ECALL_RAW_MSD_DATA(); },
       "       Format                 - 0\n       Raw MSD data           - 0 bytes ["},
      {"serv part with header",
       [] {
         auto* s = new Subrecord_SERV_PART_DATA(1, 1, 2);
         s->has_ODH = true;
         // 0x0E is 11 above 10 in its lowest four bits: the two low bits give module type 2 and
         // the bits above them object type 3.
         s->OA = 0x0E;
         s->CMI = 3;
         // The high byte is printed before the point and the low byte after it, so 0x0102 reads
         // 1.2.
         s->VER = 0x0102;
         return s;
       },
       "       Identity               - 1\n"
       "       Part Number            - 1\n"
       "       Expected Parts Quantity- 2\n"
       "       Object Data Header:\n"
       "       -------------------\n"
       "         Object Attribute     - 00001110b (0x0E)\n"
       "              Object Type     -     0011\n"
       "              Module Type     -       0010\n"
       "         Component/Module ID  - 3\n"
       "         Version              - 0x0102 (1.2)\n"},
      {"serv part 2",
       [] {
         auto* s = new Subrecord_SERV_PART_DATA(1, 2, 2);
         // The header is present here too, but this is part 2 and the expected text has no header
         // lines; they appear for part 1 above.
         s->has_ODH = true;
         return s;
       },
       "       Identity               - 1\n       Part Number            - 2\n"
       "       Expected Parts Quantity- 2\n"},
      {"accel",
       [] {
         auto* s = new Subrecord_ACCEL_DATA();
         s->SA = 2;
         // The top bit is a sign and the other 15 bits are a magnitude in tenths, so 0x8005 is
         // -0.5 and not a two's complement number. In the next row 0x7FFF is the largest
         // magnitude, 3276.7.
         s->data.push_back({1500, 0x8005, 0x0001, 0});
         // Relative times add up from one structure to the next: 1500 ms and then 600 ms give
         // 2.100 s after the absolute time.
         s->data.push_back({600, 0, 0, 0x7FFF});
         return s;
       },
       "       Structures Amount      - 2\n"
       "       Absolute Time          - 0x00000000 (01.01.2010 00:00:00.000 GMT)\n"
       "       Accelerometr Data Structures:\n"
       "       -----------------------------\n"
       "                              1\n"
       "           Relative Time      - [1500 ms] (01.01.2010 00:00:01.500 GMT)\n"
       "           XAAV               - 0x8005 -0.5m/c2\n"
       "           YAAV               - 0x0001  0.1m/c2\n"
       "           ZAAV               - 0x0000  0.0m/c2\n"
       "\n"
       "           ------------------\n"
       "                              2\n"
       "           Relative Time      - [600 ms] (01.01.2010 00:00:02.100 GMT)\n"
       "           XAAV               - 0x0000  0.0m/c2\n"
       "           YAAV               - 0x0000  0.0m/c2\n"
       "           ZAAV               - 0x7FFF  3276.7m/c2\n"
       "\n"
       "           ------------------\n"},
      {"track with hemispheres",
       [] {
         auto* s = new Subrecord_TRACK_DATA();
         s->SA = 3;
         TrackPointData sw;
         sw.data_present = 1;
         // The low five bits count steps of 100 ms, so 5 is shown as 500 ms.
         sw.flags = 0xE5;  // data, west, south, RTM 5
         sw.LAT = 0xFFFFFFFF;
         sw.LONG = 0xFFFFFFFF;
         // Speed is held in hundredths, so 1234 prints as 12.34.
         sw.SPD = 1234;
         // A direction above 255 shows that the whole value is printed and not just its low byte.
         sw.DIR = 300;
         TrackPointData empty;
         // A point without data still moves the clock: 0x0A is 10 steps, or 1000 ms, and 0.5 s
         // becomes 1.5 s. Its position, speed and closing rule are left out.
         empty.flags = 0x0A;
         TrackPointData ne;
         ne.data_present = 1;
         // Only the data bit is set, so the hemispheres are N and E, and the zero time step keeps
         // this point at 1.5 s.
         ne.flags = 0x80;
         s->points = {sw, empty, ne};
         return s;
       },
       "       Structures Amount      - 3\n"
       "       Absolute Time          - 0x00000000 (01.01.2010 00:00:00.000  GMT)\n"
       "       Track Points Data Structures:\n"
       "       -----------------------------\n"
       "                              1\n"
       "           Relative Time      - [0500 ms] (01.01.2010 00:00:00.500 GMT)\n"
       "             Point Data Exist - 1\n"
       "             Long. Hemisphere -  1\n"
       "             Lat.  Hemisphere -   1\n"
       "           LAT                - 0xFFFFFFFF (S90.00000000)\n"
       "           LON                - 0xFFFFFFFF (W180.00000000)\n"
       "           SPEED              - 1234  (12.34 kmph)\n"
       "           DIR                - 300 \n"
       "           ------------------\n"
       "                              2\n"
       "           Relative Time      - [1000 ms] (01.01.2010 00:00:01.500 GMT)\n"
       "             Point Data Exist - 0\n"
       "                              3\n"
       "           Relative Time      - [0000 ms] (01.01.2010 00:00:01.500 GMT)\n"
       "             Point Data Exist - 1\n"
       "             Long. Hemisphere -  0\n"
       "             Lat.  Hemisphere -   0\n"
       "           LAT                - 0x00000000 (N0.00000000)\n"
       "           LON                - 0x00000000 (E0.00000000)\n"
       "           SPEED              - 0  (0.00 kmph)\n"
       "           DIR                - 0 \n"
       "           ------------------\n"},
      {"command with auth code and charset",
       [] {
         auto* s = new Subrecord_COMMAND_DATA();
         s->CT = 5;
         s->CID = 7;
         s->SID = 8;
         // Bit 1 brings out the authorisation code lines and bit 0 the charset line; with both
         // clear, as in the next case, neither appears.
         s->FLG = 0x03;
         s->CHS = 1;
         s->ACL = 2;
         s->AC = {0xAA, 0xBB};
         // The address comes first, low byte first: 01 00 is 1. Then 0x12 splits into SZ 1 and ACT
         // 2, and 04 04 is the command code 0x0404.
         s->CD = {0x01, 0x00, 0x12, 0x04, 0x04};
         return s;
       },
       "       Command Type           - 0101b (EGTS_CT_COM)\n"
       "       Confirmation Type      -     0000b (EGTS_CC_OK)\n"
       "       Command Identifier     - 7\n"
       "       Source Identifier      - 8\n"
       "       Flags                  - 00000011b (0x03)\n"
       "         ACFE                 -       1\n"
       "         CHSFE                -        1\n"
       "       Auth Code Length       - 2\n"
       "       AuthCode               - AABB\n"
       "       Charset                - 1\n"
       "       Command Data           - 0100120404\n"
       "           Address            - 1\n"
       "           SZ                 - 0001b\n"
       "           ACT                -     0010b\n"
       "           Command Code       - 0x0404 (EGTS_UNIT_ID)\n"},
      {"command confirmation with result",
       [] {
         auto* s = new Subrecord_COMMAND_DATA();
         s->CT = 1;
         s->CCT = 0;
         // With CT 1 the code follows the address directly, without the SZ and ACT byte: 02 00 is
         // 0x0002. The remaining bytes are printed as text, here OK.
         s->CD = {0x01, 0x00, 0x02, 0x00, 'O', 'K'};
         return s;
       },
       "       Command Type           - 0001b (EGTS_CT_COMCONF)\n"
       "       Confirmation Type      -     0000b (EGTS_CC_OK)\n"
       "       Command Identifier     - 0\n"
       "       Source Identifier      - 0\n"
       "       Flags                  - 00000000b (0x00)\n"
       "         ACFE                 -       0\n"
       "         CHSFE                -        0\n"
       "       Command Data           - 010002004F4B\n"
       "           Address            - 1\n"
       "           Command Code       - 0x0002 (EGTS_SELFTEST_RESULT)\n"
       "           Result             - OK\n"},
      {"command data too short for details",
       [] {
         auto* s = new Subrecord_COMMAND_DATA();
         s->CT = 5;
         // Address, SZ with ACT, and code need 2 + 1 + 2 = 5 bytes. With four the dump stops after
         // the raw hex line and does not read a code from half its bytes.
         s->CD = {0x01, 0x00, 0x12, 0x04};
         return s;
       },
       "       Command Type           - 0101b (EGTS_CT_COM)\n"
       "       Confirmation Type      -     0000b (EGTS_CC_OK)\n"
       "       Command Identifier     - 0\n"
       "       Source Identifier      - 0\n"
       "       Flags                  - 00000000b (0x00)\n"
       "         ACFE                 -       0\n"
       "         CHSFE                -        0\n"
       "       Command Data           - 01001204\n"},
  };
  for (const SubrecordDumpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes over the object from make() and deletes it through the base class, which therefore
    // needs a virtual destructor.
    std::unique_ptr<Subrecord_Class> s(c.make());
    std::string text;
    s->dump(&text);
    ExpectSameLines(text, c.text);
  }
}

TEST(SubrecordDump, MsdAsDecoded) {
  Subrecord_ECALL_MSD_DATA m;
  m.FV = 1;
  m.MI = 2;
  // 0x0B has 0001 in bits 6 to 3 for the vehicle type, then 0 for position confidence, 1 for a
  // test call and 1 for automatic activation.
  m.CF = 0x0B;
  m.VIN = "WVW";
  m.PST = 0x03;
  // Zero prints as 01.01.1970, so this time stamp has another starting point than the teledata
  // times, which count from 2010.
  m.TS = 0;
  // Positions are in milliseconds of arc: 3600 seconds of 1000 each make one degree.
  m.LAT = 3600000;
  // Direction is held in steps of two degrees, so 10 prints as 20.
  m.DIR = 10;
  m.LATD1 = 10;
  // The longitude is left unset, so this delta has no position to be added to and must print as
  // undefined although it has a value.
  m.LOND1 = 5;
  m.NP = 4;
  bytestream wire;
  m.encode(wire);
  // One byte more than the 42 of the next test, where NP is not set.
  ASSERT_EQ(wire.length(), 43u);
  // A second object is needed because the delta lines appear only for a message that was decoded,
  // as the fresh object further down shows.
  Subrecord_ECALL_MSD_DATA d;
  ASSERT_EQ(d.decode(wire.data(), static_cast<uint16_t>(wire.length())), 0);
  std::string text;
  d.dump(&text);
  ExpectSameLines(text,
                  "       Format Version         - 1\n"
                  "       Message Identifier     - 2\n"
                  "       Control Flags          -    00001011 (0x0B)\n"
                  "            Vehicle Type         -  0001    passenger car (Class M1)\n"
                  "            Position Confidence  -      0\n"
                  "            Call Type            -       1  (test)\n"
                  "            Activation Type      -        1 (automatic)\n"
                  "       VIN                    - WVW\n"
                  "       Veh Propulsion Storage - 00000011 (diesel, petrol)\n"
                  "       Time Stamp             - 0x00000000 (01.01.1970 00:00:00 GMT)\n"
                  "       Position Latitude      - 0x0036EE80 (1.00000000)\n"
                  "       Position Longitude     - 0x7FFFFFFF (undefined)\n"
                  "       Vehicle Direction      - 20\n"
                  "       LATD n-1               - 10 (1.00027778)\n"
                  "       LOND n-1               - 0x0005  (undefined)\n"
                  "       LATD n-2               - 0x7FFF  (undefined)\n"
                  "       LOND n-2               - 0x7FFF  (undefined)\n"
                  "       Number of Passengers   - 4\n");

  // Made, not decoded: no delta lines; undefined direction and no storage.
  Subrecord_ECALL_MSD_DATA fresh;
  text.clear();
  fresh.dump(&text);
  const auto lines = Lines(text);
  // The 18 lines above, less the four delta lines and the passengers line.
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[3], "            Vehicle Type         -  0000    undefined");
  EXPECT_EQ(lines[8], "       Veh Propulsion Storage - 00000000 (undefined)");
  EXPECT_EQ(lines[12], "       Vehicle Direction      - 255 (undefined)");
}

// Each earlier position is the one after it plus its delta in 100 mas
// steps; a cut before NP leaves the passengers line out.
TEST(SubrecordDump, MsdDeltasAddUpToEarlierPositions) {
  Subrecord_ECALL_MSD_DATA m;
  // One degree north and, in the next line, two degrees west. The negative longitude is dumped in
  // hex as its two's complement, 0xFF922300.
  m.LAT = 3600000;
  m.LON = -7200000;
  // Ten steps of 100 mas are one second of arc, or 0.00027778 degrees, which gives 1.00027778 for
  // n-1.
  m.LATD1 = 10;
  m.LOND1 = -5;
  // Added to the n-1 position, not to the current one: 1.00027778 + 0.00055556 = 1.00083333.
  // Counting from the current position would give 1.00055556.
  m.LATD2 = 20;
  m.LOND2 = 7;
  bytestream wire;
  m.encode(wire);
  // NP was never set, so its byte is not sent and the message ends after the four deltas.
  ASSERT_EQ(wire.length(), 42u);
  Subrecord_ECALL_MSD_DATA d;
  ASSERT_EQ(d.decode(wire.data(), static_cast<uint16_t>(wire.length())), 0);
  std::string text;
  d.dump(&text);
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[11], "       Position Longitude     - 0xFF922300 (-2.00000000)");
  EXPECT_EQ(lines[13], "       LATD n-1               - 10 (1.00027778)");
  EXPECT_EQ(lines[14], "       LOND n-1               - -5 (-2.00013889)");
  EXPECT_EQ(lines[15], "       LATD n-2               - 20 (1.00083333)");
  EXPECT_EQ(lines[16], "       LOND n-2               - 7 (-1.99994444)");
}

TEST(SubrecordDump, RawMsdShowsAtMost513Bytes) {
  Subrecord_ECALL_RAW_MSD_DATA s;
  s.MSD = std::make_shared<bytestream>();
  // 514 bytes are one more than the dump shows, the smallest amount that makes it cut the list.
  for (int i = 0; i < 514; ++i) s.MSD->put8(0x11);
  std::string text;
  s.dump(&text);
  // Each of the 513 bytes shown takes two hex digits, and the 5 at the end counts the three dots,
  // the bracket and the line end. The heading still gives the full size, 514.
  EXPECT_EQ(text.size(), std::string("       Format                 - 0\n"
                                     "       Raw MSD data           - 514 bytes [")
                                 .size() +
                             513 * 2 + 5);
  // The last nine characters are two whole bytes and the five-character ending, which shows that
  // the cut falls between bytes.
  EXPECT_EQ(text.substr(text.size() - 9), "1111...]\n");
}

}  // namespace
