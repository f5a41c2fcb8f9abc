// Power spectrum of the GPU log-mel front-end: one thread per complex bin,
// re × re + im × im. The products and the sum are rounded separately (no fused
// multiply-add) so the result matches the host reference bit for bit.
extern "C" __global__ void power_kernel(const float2* complex_in, float* power_out, int total) {
  const long long idx = (long long)blockIdx.x * (long long)blockDim.x + (long long)threadIdx.x;
  if (idx >= total) return;
  const float2 bin = complex_in[idx];
  power_out[idx] = __fadd_rn(__fmul_rn(bin.x, bin.x), __fmul_rn(bin.y, bin.y));
}
