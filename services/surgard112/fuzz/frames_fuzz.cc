// libFuzzer target for the frame codec: recognisers, the vocabulary check,
// parsing and the connection's frame splitting, on buffers that are not
// zero-terminated (as they come from a socket or a spool file).
#include <cstdint>
#include <cstring>
#include <vector>

#include "cid_codes.h"
#include "frame_split.h"
#include "frames.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    gp.USEALARMVOCABULARY = 1;
    Ademco_CID_Codes["401_1"] = ALARM_DATA{"Burglary", 1};
    Ademco_CID_Codes["407"] = ALARM_DATA{"Remote arming", 1};
    return true;
  }();
  (void)ready;
  // An exact-size heap copy: reading one byte past it is an error.
  std::vector<char> buf(data, data + size);
  const char* p = size ? buf.data() : nullptr;
  VerifyData(p, static_cast<int64_t>(size));
  CheckVocabularyData(p, static_cast<int64_t>(size));
  std::unique_ptr<MF> mf;
  ParseData(p, static_cast<int64_t>(size), false, &mf);
  size_t offset = 0;
  while (offset < size) {
    FrameScan s = NextFrame(p + offset, size - offset);
    if (s.result == ScanResult::kNeedMore || s.size == 0) break;
    if (s.result == ScanResult::kFrame) ParseData(p + offset, static_cast<int64_t>(s.size), false, &mf);
    offset += s.size;
  }
  return 0;
}
