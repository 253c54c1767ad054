// Processing result codes of the EGTS standard that the codec returns (0
// success, 1 in progress, 128 and above failures; texts in ResultCodeText).
#pragma once

#include <cstdint>

namespace EGTS {

enum : uint8_t {
  kResultOk = 0,
  kResultInProgress = 1,
  kResultUnsupportedProtocol = 128,
  kResultHeaderError = 131,
  kResultDataError = 132,
  kResultUnsupportedType = 133,
  kResultNoMandatoryParameter = 134,
  kResultAuthDeniedForSender = 136,
  kResultHeaderCrcError = 137,
  kResultDataCrcError = 138,
  kResultIncorrectDataLength = 139,
  kResultTtlExpired = 144,
  kResultUnknownService = 150,
  kResultAuthDenied = 151,
  kResultIncorrectTimestamp = 154,
  kResultIoError = 155,
  kResultNoResources = 156,
  kResultUnknownSubrecordType = 165,
};

}  // namespace EGTS
