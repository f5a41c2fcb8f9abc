// Per-segment transpose of the GPU log-mel front-end: one block per segment.
// Segment s reads frames_per_seg consecutive frames from frame s·segment_step
// of the column-major input (band m of frame t at m + n_mels·t; segments
// overlap there when they share frames) and writes its own row-major
// [n_mels][frames_per_seg] slab at s·S of the output, S = n_mels ×
// frames_per_seg. Indices are 64-bit, as s·S can pass 2^31.
extern "C" __global__ void transpose_per_segment_kernel(const float* in_col_major, float* out_row_major, int n_mels,
                                                        int frames_per_seg, int segment_step) {
  const unsigned long long slab_size = (unsigned long long)n_mels * (unsigned long long)frames_per_seg;
  const unsigned long long in_slab =
      (unsigned long long)blockIdx.x * (unsigned long long)segment_step * (unsigned long long)n_mels;
  const unsigned long long out_slab = (unsigned long long)blockIdx.x * slab_size;
  for (unsigned long long i = threadIdx.x; i < slab_size; i += blockDim.x) {
    const unsigned long long frame = i / (unsigned long long)n_mels;
    const unsigned long long band = i % (unsigned long long)n_mels;
    out_row_major[out_slab + band * (unsigned long long)frames_per_seg + frame] = in_col_major[in_slab + i];
  }
}
