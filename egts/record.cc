/*
 * Converts records between structures and wire bytes, either with parsed subrecords or with the
 * data kept raw. Both decoders start with ReadRecordHeader and both encoders with PutRecordHeader.
 * The encoders write RL first and patch it once the data size is known, so `position` must point
 * at the record's first byte. Failures come back as result codes, and after one the output stream
 * may hold part of a record.
 */
#include "egts/record.h"

#include <new>

#include "egts/byte_order.h"
#include "egts/results.h"

namespace EGTS {

uint16_t Record_Header::length() const {
  // The 7 are RL, RN, RFL, SST and RST. RFL 0x05 adds OID and TM: 15 bytes.
  uint16_t n = 7;
  if (RFL & kRflObjectId) n += 4;
  if (RFL & kRflEventId) n += 4;
  if (RFL & kRflTime) n += 4;
  return n;
}

// Empties the stream it is given. EncodeRecordBody passes a scratch stream, so a class that keeps
// this default is written with SRL 0 and earlier subrecords are not lost.
uint8_t Subrecord_Class::encode(bytestream& out) {
  out.clear();
  return kResultOk;
}

// Accepts any data without reading them.
uint8_t Subrecord_Class::decode(const uint8_t*, uint16_t) { return kResultOk; }

uint16_t Subrecord_Class::length() const { return 0; }

uint16_t Service_SubRecord::length() const {
  return static_cast<uint16_t>(3 + (subrecord ? subrecord->length() : 0));
}

uint16_t Service_Record::length() {
  uint16_t rl = 0;
  for (const Service_SubRecord& s : subrecords) rl = static_cast<uint16_t>(rl + s.length());
  header.RL = rl;
  return static_cast<uint16_t>(header.length() + rl);
}

namespace {

// Largest stream a record may start in: its RL must still be patchable.
constexpr std::size_t kStreamLimit = 0xFFFE;

// ReadRecordHeader expects this same field order and the same RFL conditions.
void PutRecordHeader(bytestream& out, const Record_Header& h) {
  out.put16(h.RL);
  out.put16(h.RN);
  out.put8(h.RFL);
  if (h.RFL & kRflObjectId) out.put32(h.OID);
  if (h.RFL & kRflEventId) out.put32(h.EVID);
  if (h.RFL & kRflTime) out.put32(h.TM);
  out.put8(h.SST);
  out.put8(h.RST);
}

uint8_t EncodeRecordBody(bytestream& out, uint16_t& length, std::size_t position,
                         Service_Record& record) {
  PutRecordHeader(out, record.header);
  const uint16_t header_length = record.header.length();
  if (out.length() >= kStreamLimit) return kResultInProgress;

  // Wider than 16 bits so that the limit is tested before narrowing: two subrecords of 40000 bytes
  // sum to 80006 and are refused instead of wrapping.
  std::size_t data_length = 0;
  bytestream encoded;
  for (Service_SubRecord& holder : record.subrecords) {
    if (!holder.subrecord) {
      out.put8(static_cast<uint8_t>(holder.SRT));
      out.put16(0);
      return kResultNoResources;
    }
    // One scratch stream serves all subrecords, so the previous one's bytes must go first.
    encoded.clear();
    holder.subrecord->encode(encoded);  // SRL comes from the bytes, not the result
    if (encoded.length() > 0xFFFF) return kResultIncorrectDataLength;
    data_length += 3 + encoded.length();
    if (data_length > 0xFFFF) return kResultIncorrectDataLength;
    out.put8(static_cast<uint8_t>(holder.SRT));
    out.put16(static_cast<uint16_t>(encoded.length()));
    out.append(encoded.data(), encoded.length());
  }
  // Replaces the RL written with the header, which may be stale, by the bytes actually appended.
  out.set16(position, static_cast<uint16_t>(data_length));
  length = static_cast<uint16_t>(header_length + data_length);
  return kResultOk;
}

// Reads RL..RST of a record header; header_length gets the bytes read.
uint8_t ReadRecordHeader(const uint8_t* data, uint16_t size, Record_Header& h,
                         uint8_t& header_length) {
  if (!data || size < 7) return kResultHeaderError;
  ReadUInt16(h.RL, data);
  ReadUInt16(h.RN, data + 2);
  ReadUInt8(h.RFL, data + 4);
  unsigned n = 5;
  // Indexed by RFL bit, so the order must match bits 0, 1 and 2.
  uint32_t* optional[] = {&h.OID, &h.EVID, &h.TM};
  for (int bit = 0; bit < 3; ++bit) {
    if (!(h.RFL & (1u << bit))) continue;
    // 4 bytes for this field and 2 for the SST and RST still to come. With only TM present, 10
    // bytes fail because 5 + 6 are needed.
    if (size < n + 6) return kResultHeaderError;
    ReadUInt32(*optional[bit], data + n);
    n += 4;
  }
  ReadUInt8(h.SST, data + n);
  ReadUInt8(h.RST, data + n + 1);
  n += 2;
  header_length = static_cast<uint8_t>(n);
  // Bytes beyond the record are allowed.
  if (h.RL != 0 && size < n + h.RL) return kResultIncorrectDataLength;
  return kResultOk;
}

}  // namespace

uint8_t EncodeRecord(bytestream& out, uint16_t& length, std::size_t position,
                     Service_Record& record) {
  length = 0;
  try {
    return EncodeRecordBody(out, length, position, record);
  } catch (const std::bad_alloc&) {
    return kResultNoResources;
  }
}

uint8_t DecodeRecord(const uint8_t* data, uint16_t size, Service_Record& record) {
  uint8_t result = ReadRecordHeader(data, size, record.header, record.header_length);
  try {
    if (result == kResultOk) {
      unsigned offset = record.header_length;
      unsigned remaining = record.header.RL;
      // A failed subrecord ends the loop but is kept, last in the list, with its own result; the
      // record's result stays that of its header. Subtracting cannot go below zero, because
      // DecodeSubrecord succeeds only when SRL + 3 fits in remaining, and each pass uses at least
      // 3 bytes.
      while (remaining > 0) {
        Service_SubRecord holder;
        const uint8_t r = DecodeSubrecord(data + offset, static_cast<uint16_t>(remaining),
                                          record, holder);
        // Stored by copy, as every append: see Service_SubRecord.
        record.subrecords.push_back(holder);
        if (r != kResultOk) break;
        offset += holder.SRL + 3u;
        remaining -= holder.SRL + 3u;
      }
    }
  } catch (const std::bad_alloc&) {
    result = kResultNoResources;
  }
  record.result = result;
  return result;
}

uint8_t DecodeRawRecord(const uint8_t* data, uint16_t size, DispSRData& record) {
  Record_Header h;
  uint8_t result = ReadRecordHeader(data, size, h, record.header_length);
  // Copied even after a header failure; fields not reached then hold 0.
  record.RL = h.RL;
  record.RN = h.RN;
  record.RFL = h.RFL;
  record.OID = h.OID;
  record.EVID = h.EVID;
  record.TM = h.TM;
  record.SST = h.SST;
  record.RST = h.RST;
  if (result == kResultOk && h.RL != 0) {
    auto bytes = std::shared_ptr<bytestream>(new (std::nothrow) bytestream(h.RL));
    if (bytes) {
      bytes->append(data + record.header_length, h.RL);
      record.data = std::move(bytes);
    } else {
      result = kResultNoResources;
    }
  }
  record.result = result;
  return result;
}

// Used by the frame encoder: a raw record is written with RL from its data.
uint8_t EncodeRawRecord(bytestream& out, uint16_t& length, DispSRData& record) {
  length = 0;
  const std::size_t position = out.length();
  Record_Header h;
  h.RL = 0;
  h.RN = record.RN;
  h.RFL = record.RFL;
  h.OID = record.OID;
  h.EVID = record.EVID;
  h.TM = record.TM;
  h.SST = record.SST;
  h.RST = record.RST;
  const std::size_t data_length = record.data ? record.data->length() : 0;
  // Tested before anything is written, so this failure leaves out unchanged.
  if (data_length > 0xFFFF) return kResultIncorrectDataLength;
  record.RL = static_cast<uint16_t>(data_length);
  PutRecordHeader(out, h);
  if (out.length() >= kStreamLimit) return kResultInProgress;
  if (data_length) out.append(record.data->data(), data_length);
  out.set16(position, record.RL);
  length = static_cast<uint16_t>(h.length() + data_length);
  return kResultOk;
}

}  // namespace EGTS
