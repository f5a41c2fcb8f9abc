// Decibels with a per-segment floor, in place: one block of exactly 256
// threads per segment. Pass 1 turns each power value into 10 × log10(max(v,
// 1e-10)) and keeps each thread's maximum; a shared-memory tree finds the
// segment's maximum; pass 2 raises every value below (maximum − top_db) to it.
// A not-a-number value stays one: it never becomes the maximum and is never
// raised. The file holds this kernel alone: a module with a barrier runs all
// its kernels cooperatively on the stand-in driver.
extern "C" __global__ void power_to_db_kernel(float* mel, int n_mels, int frames_per_segment, float top_db) {
  __shared__ float block_max[256];
  const unsigned long long slab_size = (unsigned long long)n_mels * (unsigned long long)frames_per_segment;
  float* slab = mel + (unsigned long long)blockIdx.x * slab_size;
  // No <math.h> under NVRTC, so no INFINITY: a sentinel far below any decibel value.
  float running_max = -1.0e30f;
  for (unsigned long long i = threadIdx.x; i < slab_size; i += blockDim.x) {
    float value = slab[i];
    if (value < 1e-10f) value = 1e-10f;
    value = 10.0f * log10f(value);
    slab[i] = value;
    if (value > running_max) running_max = value;
  }
  block_max[threadIdx.x] = running_max;
  __syncthreads();
  for (unsigned int step = 128; step > 0; step >>= 1) {
    if (threadIdx.x < step && block_max[threadIdx.x + step] > block_max[threadIdx.x]) {
      block_max[threadIdx.x] = block_max[threadIdx.x + step];
    }
    __syncthreads();
  }
  const float floor_db = block_max[0] - top_db;
  for (unsigned long long i = threadIdx.x; i < slab_size; i += blockDim.x) {
    if (slab[i] < floor_db) slab[i] = floor_db;
  }
}
