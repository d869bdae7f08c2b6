// The decoders of compressed entries. A program links the codecs of the packages it reads, and
// in place of another one its stand-in, which refuses such an entry: sxpack and the tests link
// both (sxcodec_deflate, sxcodec_lzma), a setup stub the one of its own packages and the other's
// stand-in (sxcodec_*_absent), so that it carries one decoder only.
#pragma once

#include <cstdint>
#include <memory>

#include "rtl/stream.h"
#include "storage/decode_file.h"

namespace sx {

// Inflates Stored (one zlib stream) into Target, each piece told to Bound before it is
// written; with Summing, into the target's own buffers, whose sum checks the stream.
void InflateEntry(TStream& stored, TStream& target, TSummingTarget* summing, TDecodedBound& bound);

// The decoded bytes of Stored, read from its position to its end: one or more LZMA streams (the
// five bytes of properties, then the data up to its end mark), each decoded after the one before.
// Damaged data, a stream cut short, or a dictionary larger than kMaxLzmaDictionary raise EReadError.
std::unique_ptr<TStream> NewLzmaDecoder(TStream& stored);

// The largest dictionary that a package's LZMA stream may ask for: what a setup then needs in
// memory besides a few buffers.
inline constexpr uint32_t kMaxLzmaDictionary = 64u << 20;

}  // namespace sx
