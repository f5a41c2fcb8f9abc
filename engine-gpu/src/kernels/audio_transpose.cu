// Per-segment transpose of the GPU log-mel front-end: one block per segment.
// Segment s's slab of n_mels × frames_per_seg values starts at s·S in both
// buffers; column-major (band m of frame t at m + n_mels·t) in, row-major
// [n_mels][frames_per_seg] out. Indices are 64-bit, as s·S can pass 2^31.
extern "C" __global__ void transpose_per_segment_kernel(const float* in_col_major, float* out_row_major, int n_mels,
                                                        int frames_per_seg) {
  const unsigned long long slab_size = (unsigned long long)n_mels * (unsigned long long)frames_per_seg;
  const unsigned long long slab = (unsigned long long)blockIdx.x * slab_size;
  for (unsigned long long i = threadIdx.x; i < slab_size; i += blockDim.x) {
    const unsigned long long frame = i / (unsigned long long)n_mels;
    const unsigned long long band = i % (unsigned long long)n_mels;
    out_row_major[slab + band * (unsigned long long)frames_per_seg + frame] = in_col_major[slab + i];
  }
}
