// Sums each block's 256 inputs with a shared-memory tree reduction; out-of-range
// threads contribute 0. Exercises __shared__ memory and __syncthreads().
extern "C" __global__ void sample_block_sum(const float* values, float* block_sums, int count) {
  __shared__ float partial[256];
  const int index = blockIdx.x * blockDim.x + threadIdx.x;
  partial[threadIdx.x] = index < count ? values[index] : 0.0f;
  __syncthreads();
  for (unsigned int step = 128; step > 0; step >>= 1) {
    if (threadIdx.x < step) partial[threadIdx.x] += partial[threadIdx.x + step];
    __syncthreads();
  }
  if (threadIdx.x == 0) block_sums[blockIdx.x] = partial[0];
}
