// Whether JPEG data runs to its end-of-image marker. A JPEG cut short (a
// camera trap whose battery died mid-write) still decodes, its missing part
// filled in by the decoder, so the roads that read image files say so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace quorvel::image {

// True for JPEG data that ends before an end-of-image marker once the coded
// data of its first scan began, in a scan's coded data or between segments.
// False for anything else, damaged headers, data cut before any scan and
// data cut inside a segment's header included: the decoder reports those
// itself.
bool jpeg_ends_early(std::span<const std::uint8_t> bytes);

// Logs a warning on `log_target` naming `path` when its `bytes` are a JPEG
// that ends early.
void warn_if_jpeg_ends_early(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                             std::string_view log_target);

}  // namespace quorvel::image
