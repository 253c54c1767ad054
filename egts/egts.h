// The EGTS protocol codec: everything a caller needs in one include.
#pragma once

#include "egts/byte_order.h"
#include "egts/bytestream.h"
#include "egts/crc.h"
#include "egts/names.h"
#include "egts/output.h"
#include "egts/record.h"
#include "egts/results.h"
#include "egts/subrecords.h"
#include "egts/transport.h"
