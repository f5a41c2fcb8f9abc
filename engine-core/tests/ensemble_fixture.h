// A small audio frame ensemble on disk: two members and an auxiliary model,
// every asset a real file whose size and digest ensemble.toml declares.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/hash.h"
#include "scratch_dir.h"

namespace quorvel::testing {

// Asset paths as ensemble.toml names them, in verification order.
inline const std::vector<std::string> kEnsembleAssets = {
    "labels.txt",     "assets/window.bin", "assets/filterbank.bin", "members/m1.onnx",  "members/m2.onnx",
    "aux/labels.txt", "aux/window.bin",    "aux/filterbank.bin",    "aux/insects.onnx",
};

// A hashing error is recorded as a test failure and an empty string is returned, so callers can go
// on building text without handling a Result.
inline std::string declared_digest(const std::filesystem::path& file) {
  const Result<std::string> digest = hash::hash_file(file);
  if (!digest) ADD_FAILURE() << digest.error().display();
  return digest ? *digest : std::string();
}

// Writes the assets and `<dir>/ensemble.toml` declaring their true sizes and
// digests; `header_lines` are added to [ensemble]. Returns the entry directory.
inline std::filesystem::path write_ensemble(const ScratchDir& scratch, std::string_view dir,
                                            std::string_view header_lines = "") {
  const std::filesystem::path entry = scratch.path() / dir;
  // Each file contains its own path, so no two assets share a digest and mixing up, say, the two
  // window files would be noticed. The files must exist before the helpers below run, as those
  // read them back from disk.
  for (const std::string& asset : kEnsembleAssets)
    scratch.write(std::filesystem::path(dir) / asset, "contents of " + asset);
  // Adds the quotes that a TOML string needs; the size helper leaves them out because its value is
  // an integer.
  const auto digest = [&](std::string_view asset) { return "\"" + declared_digest(entry / asset) + "\""; };
  const auto size = [&](std::string_view asset) { return std::to_string(std::filesystem::file_size(entry / asset)); };
  // Gives only the key lines, so the caller must write the table header before them. Just "aux"
  // selects the auxiliary files; any other prefix gets the main ones. The figures agree with each
  // other and should be changed together: 32000 samples a second for 3 seconds is 96000, and 96000
  // / 320 is 300 columns.
  const auto frontend = [&](std::string_view prefix) {
    const std::string window = prefix == "aux" ? "aux/window.bin" : "assets/window.bin";
    const std::string filterbank = prefix == "aux" ? "aux/filterbank.bin" : "assets/filterbank.bin";
    return "sample_rate = 32000\nn_fft = 512\nwin_length = 512\nhop_length = 320\nfilter_rows = 128\n"
           "filter_columns = 257\nchunk_samples = 96000\nchunk_columns = 300\nwindow_duration_s = 3\n"
           "window_columns = 300\nmin_coverage_columns = 100\naudio_power = 1.0\nchannel_selection = \"average\"\n"
           "channel_check_seconds = 5\nshort_window = \"skip\"\nwindow_file = \"" +
           window + "\"\nwindow_sha256 = " + digest(window) + "\nfilterbank_file = \"" + filterbank +
           "\"\nfilterbank_sha256 = " + digest(filterbank) + "\n";
  };
  // Each call opens a new [[member]] element, so members appear in the order of the calls. Size
  // and digest are measured from the file just written.
  const auto member = [&](std::string_view id, std::string_view file) {
    return "[[member]]\nid = \"" + std::string(id) + "\"\nfile = \"" + std::string(file) +
           "\"\nsha256 = " + digest(file) + "\nsize_bytes = " + size(file) +
           "\ninput_name = \"spec\"\noutput_name = \"frames\"\n"
           "offset_s = 0\nlead_window = false\n";
  };
  // Position decides ownership in TOML: keys belong to the latest table header. That is why
  // header_lines go in before [frontend], and why all plain [auxiliary] keys come before
  // [auxiliary.frontend]. The 150 frames per window match 50 frames a second over the 3-second
  // window. Models declare both a size and a digest, while label, window and filterbank files
  // declare a digest only.
  const std::string text =
      "[ensemble]\nid = \"birds\"\nkind = \"audio_frame_ensemble\"\nframe_rate_hz = 50\nframes_per_window = 150\n"
      "class_count = 3\nconfidence_threshold = 0.25\nmax_classes = 2\ncombine = \"mean\"\n"
      "labels_file = \"labels.txt\"\nlabels_sha256 = " +
      digest("labels.txt") + "\n" + std::string(header_lines) + "\n[frontend]\n" + frontend("") + "\n" +
      member("m1", "members/m1.onnx") + "\n" + member("m2", "members/m2.onnx") +
      "\n[auxiliary]\nid = \"insects\"\nfile = \"aux/insects.onnx\"\nsha256 = " + digest("aux/insects.onnx") +
      "\nsize_bytes = " + size("aux/insects.onnx") +
      "\ninput_name = \"audio\"\noutput_name = \"logits\"\nlabels_file = \"aux/labels.txt\"\nlabels_sha256 = " +
      digest("aux/labels.txt") +
      "\nclass_count = 2\nframes_per_window = 150\nframe_rate_hz = 50.0\noffset_s = 0.5\nlead_window = true\noperation "
      "= \"max\"\n"
      "\n[auxiliary.frontend]\n" +
      frontend("aux") + "\n[[auxiliary.merge]]\nfrom = \"cricket\"\nto = \"orthoptera\"\n";
  // Goes last, because the text contains digests and sizes of the other files. An asset changed
  // after this point no longer matches its declaration, which a test can use to provoke a
  // mismatch.
  scratch.write(std::filesystem::path(dir) / "ensemble.toml", text);
  return entry;
}

}  // namespace quorvel::testing
