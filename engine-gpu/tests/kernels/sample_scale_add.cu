// out[i] = values[i] * scale + offset over a 2-D grid of 2-D blocks (row-major
// width x height), so every coordinate component takes part.
__device__ float scale_add(float value, float scale, float offset) { return value * scale + offset; }

extern "C" __global__ void sample_scale_add(const float* values, float* out, int width, int height, float scale,
                                            float offset) {
  const int x = blockIdx.x * blockDim.x + threadIdx.x;
  const int y = blockIdx.y * blockDim.y + threadIdx.y;
  if (x >= width || y >= height) return;
  out[y * width + x] = scale_add(values[y * width + x], scale, offset);
}
