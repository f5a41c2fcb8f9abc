// The image preprocessing kernels: packed 8-bit RGB in (row pitch width × 3),
// three planes of 32-bit floats out (one NCHW image), one thread per output
// pixel. The five entry points share their sampling helpers, so they live in
// one source (kernel sources cannot include headers).

struct PixelValue {
  float r;
  float g;
  float b;
};

// The part of the source image a kernel samples: a window of w × h pixels whose
// top-left pixel is (x, y) in an image of width src_w.
struct SourceWindow {
  const unsigned char* src;
  int src_w;
  int x;
  int y;
  int w;
  int h;
};

// The `interp` codes the launchers pass.
enum ResizeFilterCode { kFilterTriangle = 0, kFilterCatmullRom = 1, kFilterLanczos3 = 2, kFilterBilinear2x2 = 3 };

// The weights of one output pixel's window are kept, on each axis, when the
// window fits; wider windows recompute them (every tap is still used).
enum { kCachedFilterTaps = 256 };

__device__ int clamp_index(int value, int low, int high) { return min(max(value, low), high); }

__device__ const unsigned char* pixel_at(const unsigned char* src, int src_w, int col, int row) {
  return src + ((unsigned long long)row * (unsigned long long)src_w + (unsigned long long)col) * 3ull;
}

__device__ const unsigned char* window_pixel(const SourceWindow window, int col, int row) {
  return pixel_at(window.src, window.src_w, window.x + col, window.y + row);
}

__device__ int output_x() { return (int)(blockIdx.x * blockDim.x + threadIdx.x); }
__device__ int output_y() { return (int)(blockIdx.y * blockDim.y + threadIdx.y); }

// Writes the three planes of output pixel (x, y); bgr swaps planes 0 and 2.
__device__ void store_pixel(float* dst, int x, int y, int tgt_w, int tgt_h, PixelValue value, int bgr) {
  const unsigned long long plane = (unsigned long long)tgt_w * (unsigned long long)tgt_h;
  const unsigned long long idx = (unsigned long long)y * (unsigned long long)tgt_w + (unsigned long long)x;
  dst[idx] = bgr ? value.b : value.r;
  dst[plane + idx] = value.g;
  dst[2ull * plane + idx] = bgr ? value.r : value.b;
}

__device__ PixelValue clamp_pixel(PixelValue value) {
  PixelValue clamped = {fminf(fmaxf(value.r, 0.0f), 255.0f), fminf(fmaxf(value.g, 0.0f), 255.0f),
                        fminf(fmaxf(value.b, 0.0f), 255.0f)};
  return clamped;
}

__device__ PixelValue round_pixel(PixelValue value) {
  PixelValue rounded = {floorf(value.r + 0.5f), floorf(value.g + 0.5f), floorf(value.b + 0.5f)};
  return rounded;
}

// unit_norm: v / 255; otherwise (v / 255 − mean) / std per channel.
__device__ PixelValue normalize_pixel(PixelValue value, float mean_r, float mean_g, float mean_b, float std_r,
                                      float std_g, float std_b, int unit_norm) {
  if (unit_norm) {
    PixelValue unit = {value.r / 255.0f, value.g / 255.0f, value.b / 255.0f};
    return unit;
  }
  PixelValue normalized = {(value.r / 255.0f - mean_r) / std_r, (value.g / 255.0f - mean_g) / std_g,
                           (value.b / 255.0f - mean_b) / std_b};
  return normalized;
}

// The fixed 2 × 2 half-pixel bilinear at output (ox, oy) of the window scaled
// by (sx, sy): edge taps repeat, then the value is clamped to [0, 255] and
// rounded as floor(v + 0.5).
__device__ PixelValue bilinear_2x2(const SourceWindow window, int ox, int oy, float sx, float sy) {
  const float fx_source = (ox + 0.5f) * sx - 0.5f;
  const float fy_source = (oy + 0.5f) * sy - 0.5f;
  const float x0_floor = floorf(fx_source);
  const float y0_floor = floorf(fy_source);
  const float fx = fx_source - x0_floor;
  const float fy = fy_source - y0_floor;
  const int x0 = (int)x0_floor;
  const int y0 = (int)y0_floor;
  const int xa = clamp_index(x0, 0, window.w - 1);
  const int xb = clamp_index(x0 + 1, 0, window.w - 1);
  const int ya = clamp_index(y0, 0, window.h - 1);
  const int yb = clamp_index(y0 + 1, 0, window.h - 1);
  const unsigned char* p00 = window_pixel(window, xa, ya);
  const unsigned char* p10 = window_pixel(window, xb, ya);
  const unsigned char* p01 = window_pixel(window, xa, yb);
  const unsigned char* p11 = window_pixel(window, xb, yb);
  float channels[3];
  for (int channel = 0; channel < 3; ++channel) {
    const float top = p00[channel] * (1.0f - fx) + p10[channel] * fx;
    const float bottom = p01[channel] * (1.0f - fx) + p11[channel] * fx;
    const float v = top * (1.0f - fy) + bottom * fy;
    channels[channel] = floorf(fminf(fmaxf(v, 0.0f), 255.0f) + 0.5f);
  }
  PixelValue value = {channels[0], channels[1], channels[2]};
  return value;
}

__device__ float sinc(float u) {
  if (u == 0.0f) return 1.0f;
  const float angle = 3.14159265358979f * u;
  return __sinf(angle) / angle;
}

// The filter kernel K(t) of an interpolation code (triangle, Catmull-Rom, Lanczos 3).
__device__ float filter_kernel(int interp, float t) {
  const float a = fabsf(t);
  if (interp == kFilterCatmullRom) {
    if (a < 1.0f) return (9.0f * a * a * a - 15.0f * a * a + 6.0f) / 6.0f;
    if (a < 2.0f) return (-3.0f * a * a * a + 15.0f * a * a - 24.0f * a + 12.0f) / 6.0f;
    return 0.0f;
  }
  if (interp == kFilterLanczos3) return a < 3.0f ? sinc(t) * sinc(t / 3.0f) : 0.0f;
  return a < 1.0f ? 1.0f - a : 0.0f;
}

// The source window of output index i on one axis of `size` samples with ratio s.
struct AxisFilter {
  int interp;
  int left;
  int right;  // exclusive
  float centre;
  float f;
  float sum;
  // 1: weights are K / sum (when sum > 0); 0: weights are K × (1 / sum), or 0 when sum is 0.
  int divide_by_sum;
  float inverse;
  // 1: the weights of the whole window are in the caller's array, from `left` on.
  int cached;
  // 1: cached, and every weight is finite.
  int finite;
};

__device__ float axis_kernel(const AxisFilter axis, int k) {
  return filter_kernel(axis.interp, (k - axis.centre) / axis.f);
}

// False for infinities and NaN.
__device__ int is_finite(float value) { return fabsf(value) <= 3.40282347e+38f; }

__device__ float scaled_weight(const AxisFilter axis, float kernel) {
  if (axis.divide_by_sum) return axis.sum > 0.0f ? kernel / axis.sum : kernel;
  return kernel * axis.inverse;
}

// Evaluates K once per tap: a window of at most kCachedFilterTaps keeps its
// values in `weights` and turns them into weights there; a wider window only
// sums them and leaves its weights to axis_weight.
__device__ AxisFilter axis_filter(int i, float s, int size, int interp, int divide_by_sum, float* weights) {
  AxisFilter axis;
  axis.interp = interp;
  axis.f = fmaxf(1.0f, s);
  const float radius = (float)(interp + 1) * axis.f;
  const float c_in = (i + 0.5f) * s;
  axis.centre = c_in - 0.5f;
  axis.left = clamp_index((int)floorf(c_in - radius), 0, size - 1);
  axis.right = min(max((int)ceilf(c_in + radius), axis.left + 1), size);
  axis.cached = axis.right - axis.left <= kCachedFilterTaps;
  axis.sum = 0.0f;
  for (int k = axis.left; k < axis.right; ++k) {
    const float kernel = axis_kernel(axis, k);
    if (axis.cached) weights[k - axis.left] = kernel;
    axis.sum += kernel;
  }
  axis.divide_by_sum = divide_by_sum;
  axis.inverse = axis.sum == 0.0f ? 0.0f : 1.0f / axis.sum;
  axis.finite = axis.cached;
  if (axis.cached) {
    for (int tap = 0; tap < axis.right - axis.left; ++tap) {
      weights[tap] = scaled_weight(axis, weights[tap]);
      if (!is_finite(weights[tap])) axis.finite = 0;
    }
  }
  return axis;
}

// Drops the zero weights at both ends of a cached window (which may then be
// empty), moving the rest to the front of `weights`.
__device__ void trim_zero_weights(AxisFilter* axis, float* weights) {
  const int taps = axis->right - axis->left;
  int first = 0;
  while (first < taps && weights[first] == 0.0f) ++first;
  int end = taps;
  while (end > first && weights[end - 1] == 0.0f) --end;
  for (int tap = first; tap < end; ++tap) weights[tap - first] = weights[tap];
  axis->left += first;
  axis->right = axis->left + (end - first);
}

__device__ float axis_weight(const AxisFilter axis, const float* weights, int k) {
  return axis.cached ? weights[k - axis.left] : scaled_weight(axis, axis_kernel(axis, k));
}

// The separable filter at output (ox, oy) of the window scaled by (sx, sy):
// Σ over rows (outer) and columns (inner) of wx × wy × p, not clamped.
__device__ PixelValue filtered_sample(const SourceWindow window, int ox, int oy, float sx, float sy, int interp,
                                      int divide_by_sum) {
  float wx_cache[kCachedFilterTaps];
  float wy_cache[kCachedFilterTaps];
  AxisFilter ax = axis_filter(ox, sx, window.w, interp, divide_by_sum, wx_cache);
  AxisFilter ay = axis_filter(oy, sy, window.h, interp, divide_by_sum, wy_cache);
  // A tap whose weight on one axis is 0 and on the other finite adds ±0, which
  // leaves the sum unchanged (it starts at +0 and so is never −0): the
  // filters' windows end in such taps, which are skipped.
  if (ax.finite && ay.finite) {
    trim_zero_weights(&ax, wx_cache);
    trim_zero_weights(&ay, wy_cache);
  }
  PixelValue sum = {0.0f, 0.0f, 0.0f};
  for (int row = ay.left; row < ay.right; ++row) {
    const float wy = axis_weight(ay, wy_cache, row);
    const unsigned char* p = window_pixel(window, ax.left, row);
    for (int col = ax.left; col < ax.right; ++col, p += 3) {
      const float w = axis_weight(ax, wx_cache, col) * wy;
      sum.r += w * p[0];
      sum.g += w * p[1];
      sum.b += w * p[2];
    }
  }
  return sum;
}

// The resize filters of the resize and resize-crop kernels: codes 0 to 2 are
// clamped to [0, 255]; code 3 is the rounded 2 × 2 bilinear.
__device__ PixelValue resize_sample(const SourceWindow window, int ox, int oy, float sx, float sy, int interp) {
  if (interp == kFilterBilinear2x2) return bilinear_2x2(window, ox, oy, sx, sy);
  return clamp_pixel(filtered_sample(window, ox, oy, sx, sy, interp, 0));
}

// Aspect-preserving resize of the image to new_w × new_h at (pad_x, pad_y) of
// the canvas, pad_value around it, divided by 255. cv2 = 1: the 2 × 2
// bilinear; cv2 = 0: the triangle filter over its whole window.
extern "C" __global__ void letterbox_kernel(const unsigned char* src, int src_w, int src_h, float* dst, int tgt_w,
                                            int tgt_h, int new_w, int new_h, int pad_x, int pad_y,
                                            float /* scale: the ratios come from new_w and new_h */, float pad_value,
                                            int bgr, int cv2) {
  const int x = output_x();
  const int y = output_y();
  if (x >= tgt_w || y >= tgt_h) return;
  const int xi = x - pad_x;
  const int yi = y - pad_y;
  if (xi < 0 || yi < 0 || xi >= new_w || yi >= new_h) {
    PixelValue pad = {pad_value, pad_value, pad_value};
    store_pixel(dst, x, y, tgt_w, tgt_h, pad, bgr);
    return;
  }
  const SourceWindow window = {src, src_w, 0, 0, src_w, src_h};
  const float sx = (float)src_w / (float)new_w;
  const float sy = (float)src_h / (float)new_h;
  const PixelValue v =
      cv2 ? bilinear_2x2(window, xi, yi, sx, sy) : filtered_sample(window, xi, yi, sx, sy, kFilterTriangle, 1);
  PixelValue scaled = {v.r / 255.0f, v.g / 255.0f, v.b / 255.0f};
  store_pixel(dst, x, y, tgt_w, tgt_h, scaled, bgr);
}

// Stretch to tgt_w × tgt_h with the filter `interp`, optionally rounded to
// whole values, then normalised.
extern "C" __global__ void resize_kernel(const unsigned char* src, int src_w, int src_h, float* dst, int tgt_w,
                                         int tgt_h, float mean_r, float mean_g, float mean_b, float std_r, float std_g,
                                         float std_b, int unit_norm, int bgr, int interp, int round_u8) {
  const int x = output_x();
  const int y = output_y();
  if (x >= tgt_w || y >= tgt_h) return;
  const SourceWindow window = {src, src_w, 0, 0, src_w, src_h};
  const float sx = (float)src_w / (float)tgt_w;
  const float sy = (float)src_h / (float)tgt_h;
  PixelValue v = resize_sample(window, x, y, sx, sy, interp);
  if (round_u8) v = round_pixel(v);
  store_pixel(dst, x, y, tgt_w, tgt_h, normalize_pixel(v, mean_r, mean_g, mean_b, std_r, std_g, std_b, unit_norm), bgr);
}

// Pre-crop window (crop_x, crop_y, crop_w, crop_h) resized to rw × rh, of which
// the tgt_w × tgt_h pixels from (off_x, off_y) are kept, then normalised.
extern "C" __global__ void resize_crop_kernel(const unsigned char* src, int src_w, int /* src_h */, float* dst,
                                              int tgt_w, int tgt_h, int crop_x, int crop_y, int crop_w, int crop_h,
                                              int rw, int rh, int off_x, int off_y, float mean_r, float mean_g,
                                              float mean_b, float std_r, float std_g, float std_b, int unit_norm,
                                              int bgr, int interp) {
  const int x = output_x();
  const int y = output_y();
  if (x >= tgt_w || y >= tgt_h) return;
  const SourceWindow window = {src, src_w, crop_x, crop_y, crop_w, crop_h};
  const float sx = (float)crop_w / (float)rw;
  const float sy = (float)crop_h / (float)rh;
  const PixelValue v = resize_sample(window, x + off_x, y + off_y, sx, sy, interp);
  store_pixel(dst, x, y, tgt_w, tgt_h, normalize_pixel(v, mean_r, mean_g, mean_b, std_r, std_g, std_b, unit_norm), bgr);
}

// One tile copied one to one from (tile_x, tile_y); the part beyond crop_w ×
// crop_h gets the value of a black pixel. Always (v − mean) / std.
extern "C" __global__ void tiled_preprocess_kernel(const unsigned char* src, int img_w, int img_h, int tile_x,
                                                   int tile_y, int crop_w, int crop_h, float* dst, int tgt_w, int tgt_h,
                                                   float mean_r, float mean_g, float mean_b, float std_r, float std_g,
                                                   float std_b, int bgr) {
  const int x = output_x();
  const int y = output_y();
  if (x >= tgt_w || y >= tgt_h) return;
  PixelValue v = {0.0f, 0.0f, 0.0f};
  if (x < crop_w && y < crop_h) {
    const unsigned char* p =
        pixel_at(src, img_w, clamp_index(tile_x + x, 0, img_w - 1), clamp_index(tile_y + y, 0, img_h - 1));
    v.r = p[0];
    v.g = p[1];
    v.b = p[2];
  }
  store_pixel(dst, x, y, tgt_w, tgt_h, normalize_pixel(v, mean_r, mean_g, mean_b, std_r, std_g, std_b, 0), bgr);
}

// Bilinear resample of the square (crop_x, crop_y, crop_size) to tgt_w ×
// tgt_h, divided by 255.
extern "C" __global__ void center_crop_kernel(const unsigned char* src, int src_w, int src_h, float* dst, int tgt_w,
                                              int tgt_h, int crop_x, int crop_y, int crop_size, int bgr) {
  const int x = output_x();
  const int y = output_y();
  if (x >= tgt_w || y >= tgt_h) return;
  const float scale_x = (float)crop_size / (float)tgt_w;
  const float scale_y = (float)crop_size / (float)tgt_h;
  const float px = fminf(fmaxf((x + 0.5f) * scale_x - 0.5f + crop_x, (float)crop_x), (float)(crop_x + crop_size - 1));
  const float py = fminf(fmaxf((y + 0.5f) * scale_y - 0.5f + crop_y, (float)crop_y), (float)(crop_y + crop_size - 1));
  const int x0 = (int)floorf(px);
  const int y0 = (int)floorf(py);
  const float fx = px - x0;
  const float fy = py - y0;
  const int x1 = min(x0 + 1, src_w - 1);
  const int y1 = min(y0 + 1, src_h - 1);
  const unsigned char* p00 = pixel_at(src, src_w, x0, y0);
  const unsigned char* p10 = pixel_at(src, src_w, x1, y0);
  const unsigned char* p01 = pixel_at(src, src_w, x0, y1);
  const unsigned char* p11 = pixel_at(src, src_w, x1, y1);
  const float w00 = (1.0f - fx) * (1.0f - fy);
  const float w10 = fx * (1.0f - fy);
  const float w01 = (1.0f - fx) * fy;
  const float w11 = fx * fy;
  float channels[3];
  for (int channel = 0; channel < 3; ++channel) {
    channels[channel] = (p00[channel] * w00 + p10[channel] * w10 + p01[channel] * w01 + p11[channel] * w11) / 255.0f;
  }
  PixelValue value = {channels[0], channels[1], channels[2]};
  store_pixel(dst, x, y, tgt_w, tgt_h, value, bgr);
}
