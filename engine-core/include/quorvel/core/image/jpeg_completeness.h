// JPEG data's segments read from its bytes, without decoding: whether it runs
// to its end-of-image marker, and how many scans it has. A JPEG cut short (a
// camera trap whose battery died mid-write) still decodes, its missing part
// filled in by the decoder, so the roads that read image files say so. The
// scan limit holds on every road, the device decoder's included, by the
// count here, taken before any decoder reads the scans.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "quorvel/types/result.h"

namespace quorvel::image {

// True for JPEG data that ends before an end-of-image marker once the coded
// data of its first scan began, in a scan's coded data or between segments.
// False for anything else, damaged headers, data cut before any scan and
// data cut inside a segment's header included: the decoder reports those
// itself.
bool jpeg_ends_early(std::span<const std::uint8_t> bytes);

// The scans of JPEG data (its start-of-scan markers before the end-of-image
// marker or the end of the data), found where libjpeg finds them: from one
// segment to the next marker past any bytes between, a scan's coded data
// included; counted up to `most` + 1. For data whose header libjpeg read.
int count_jpeg_scans(std::span<const std::uint8_t> bytes, int most);

// "the JPEG has more scans than the limit of 500", of the decode kind.
QuorvelEngineError jpeg_scan_limit_error();

// Nothing when the JPEG has at most kJpegScanLimit scans, else
// jpeg_scan_limit_error(): a file of thousands of small scans is refused in
// one pass over its bytes, before a decoder spends minutes on them.
Result<void> check_jpeg_scan_limit(std::span<const std::uint8_t> bytes);

// Logs a warning on `log_target` naming `path` when its `bytes` are a JPEG
// that ends early.
void warn_if_jpeg_ends_early(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                             std::string_view log_target);

}  // namespace quorvel::image
