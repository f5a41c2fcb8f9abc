/*
 * Grows the five device buffers of a mel pass on demand and keeps them between passes, so a later
 * pass that needs no more elements allocates nothing.
 */
#include "quorvel/gpu/audio/audio_workspace.h"

#include <string>

namespace quorvel::audio {

Result<void> WorkspaceBuf::ensure(const cuda::CudaStream& stream, std::uint64_t needed, std::string_view name) {
  if (needed == 0 || capacity_ >= needed) return ok();
  QUORVEL_TRY(cuda::DeviceBuffer grown,
              cuda::DeviceBuffer::alloc_zeros(stream, needed * element_bytes_, "workspace alloc " + std::string(name)));
  // Buffer and capacity change only after the allocation succeeded, so a failed grow leaves the
  // old pair intact. Old contents are not carried over.
  buffer_ = std::move(grown);
  capacity_ = needed;
  return ok();
}

Result<void> AudioWorkspace::ensure(const cuda::CudaStream& stream, const WorkspaceNeeds& needs) {
  if (auto done = windowed.ensure(stream, needs.windowed, "windowed"); !done) return done;
  if (auto done = complex.ensure(stream, needs.complex, "complex"); !done) return done;
  if (auto done = power.ensure(stream, needs.power, "power"); !done) return done;
  if (auto done = mel_col.ensure(stream, needs.mel_col, "mel_col"); !done) return done;
  return mel_row.ensure(stream, needs.mel_row, "mel_row");
}

}  // namespace quorvel::audio
