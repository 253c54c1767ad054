// Surgard receiver frames: the seven kinds, their recognisers and parsers.
// A frame is ASCII ended by DC4; byte 0 is '1' (heartbeat) or '5' (event),
// byte 4 a blank. Buffers need not be zero-terminated: every function here
// reads at most len bytes.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

constexpr char kDC4 = 0x14;
constexpr char kACK = 0x06;
constexpr char kNAK = 0x15;
constexpr int64_t kLongestFrame = 47;

// One parsed event frame; owned by whoever receives it.
struct MF {
  std::string account;      // object id in the object map and directory key
  std::string description;  // card text built by GetMessage
  std::string qualifier;    // as received (not translated)
  int64_t eventTime = 0;    // frame time as local time; 0 for kinds without
  int64_t receivedTime = 0; // when the frame came in (its spool file's name); 0: unknown
  bool known = false;       // GetXYZ gave an event text
};

bool IsSurgardHeartBeat(const char* buf, int64_t len);
bool IsSurgardSimple(const char* buf, int64_t len);
bool IsSurgardSimpleWithTime(const char* buf, int64_t len);
bool IsSurgardV4(const char* buf, int64_t len);
bool IsSurgardV4WithTime(const char* buf, int64_t len);
bool IsSurgardIMEI(const char* buf, int64_t len);
bool IsSurgardIMEIWithTime(const char* buf, int64_t len);

// 0 when a kind matches; -1 null, -2 empty, -3 no kind.
int VerifyData(const char* buf, int64_t len);

// 0, or -1 when the vocabulary is on (USEALARMVOCABULARY 1) and does not
// relay the frame's event, -2 for no data.
int CheckVocabularyData(const char* buf, int64_t len);

// Save mode: writes an event frame to a new spool file (0, -1 cannot create,
// -2 cannot write; a heartbeat gives 0 and writes nothing). Parse mode:
// 2 for a heartbeat, 0 with *out set for an event (and the object map
// updated), -1 when no record results. -10 for a buffer that is no frame.
int ParseData(const char* buf, int64_t len, bool save, std::unique_ptr<MF>* out);

std::unique_ptr<MF> ParseSurgardSimple(const char* buf, int64_t len);
std::unique_ptr<MF> ParseSurgardSimpleWithTime(const char* buf, int64_t len);
std::unique_ptr<MF> ParseSurgardV4(const char* buf, int64_t len);
std::unique_ptr<MF> ParseSurgardV4WithTime(const char* buf, int64_t len);
std::unique_ptr<MF> ParseSurgardIMEI(const char* buf, int64_t len);
std::unique_ptr<MF> ParseSurgardIMEIWithTime(const char* buf, int64_t len);

// The card description; every argument may be null.
std::string GetMessage(const char* account, const char* receiver, const char* line,
                       const char* qualifier, const char* code, const char* group,
                       const char* zone);
// The event's text from the vocabulary, or "" when it is not known.
std::string GetXYZ(const char* code, const char* qualifier);
// hh:mm:ss DD/MM in the current local year (the previous year when that
// would lie far in the future: a 31 December frame read on 1 January).
int64_t GetMessageTime(const char* hh, const char* mm, const char* ss, const char* DD,
                       const char* MM);
int64_t GetMessageTimeAt(const char* hh, const char* mm, const char* ss, const char* DD,
                         const char* MM, time_t now);
// The directory's address lines of the account, each followed by "\n".
std::string GetAddressObjectID(const char* account);
