// Framing and windowing of the GPU log-mel front-end: one block per frame.
// Frame f reads n_fft samples from its start in frame_starts and writes them,
// multiplied by the Hann window, to row f of windowed_out. Samples outside the
// recording read as 0, which pads a last, incomplete segment. Indices are
// 64-bit: a start plus an offset, or a frame times n_fft, can pass 2^31.
extern "C" __global__ void window_frame_kernel(const float* samples, const int* frame_starts, const float* hann,
                                               float* windowed_out, int n_fft, int total_samples) {
  const long long start = frame_starts[blockIdx.x];
  const unsigned long long row = (unsigned long long)blockIdx.x * (unsigned long long)n_fft;
  for (long long i = threadIdx.x; i < n_fft; i += blockDim.x) {
    const long long at = start + i;
    const float value = (at >= 0 && at < total_samples) ? samples[at] : 0.0f;
    windowed_out[row + i] = value * hann[i];
  }
}
