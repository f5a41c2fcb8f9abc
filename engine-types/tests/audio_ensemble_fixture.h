// One valid ensemble.toml, held as tables of lines so that a test can change
// a single line of it and read the result.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "manifest_test_support.h"  // PrintTo of errors
#include "quorvel/types/error.h"

namespace quorvel::testing {

// The header is also the table's identity: edited looks a table up by its whole header, so the two
// [[member]] entries need different trailing comments, which TOML ignores. Lines keep their order
// because tests elsewhere expect exact line numbers in errors.
struct TomlTable {
  std::string header;  // "[frontend]"; members carry a comment naming them
  std::vector<std::string> lines;
};

using TomlFixture = std::vector<TomlTable>;

// One change to one table: "key = value" sets the key (replacing its line, or
// appending one), a bare "key" removes it.
struct LineEdit {
  std::string header;
  std::string line;
};

// Adds the quotes but escapes nothing, so the text must hold no quote, backslash or line break.
inline std::string toml_string(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Sixty-four copies of one digit have the length of a SHA-256 in hex. The fixture uses a different
// digit for each digest, so two swapped fields do not compare equal.
inline std::string digest_line(std::string_view key, char digit) {
  return std::string(key) + " = " + toml_string(std::string(64, digit));
}

// The numbers agree with each other: 257 columns are 512 / 2 + 1, 96000 samples are 3 s at 32000
// Hz, and 96000 / 320 gives 300 columns. Change one and the others may need to follow.
inline std::vector<std::string> root_frontend_lines() {
  return {"sample_rate = 32000",
          "n_fft = 512",
          "win_length = 512",
          "hop_length = 320",
          "filter_rows = 128",
          "filter_columns = 257",
          "chunk_samples = 96000",
          "chunk_columns = 300",
          "window_duration_s = 3",
          "window_columns = 300",
          "min_coverage_columns = 100",
          "audio_power = 1.0",
          "channel_selection = \"average\"",
          "channel_check_seconds = 5",
          "short_window = \"skip\"",
          "window_file = \"assets/window.bin\"",
          digest_line("window_sha256", 'b'),
          "filterbank_file = \"assets/filterbank.bin\"",
          digest_line("filterbank_sha256", 'c')};
}

// Each value differs from its root counterpart, so mixing up the two front-ends shows in a
// comparison. Here 2.0 s at 16000 Hz with a hop of 160 gives the 200 window columns.
inline std::vector<std::string> auxiliary_frontend_lines() {
  return {"sample_rate = 16000",
          "n_fft = 256",
          "win_length = 200",
          "hop_length = 160",
          "filter_rows = 64",
          "filter_columns = 129",
          "chunk_samples = 48000",
          "chunk_columns = 200",
          "window_duration_s = 2.0",
          "window_columns = 200",
          "min_coverage_columns = 50",
          "audio_power = 0.5",
          "channel_selection = \"lower_spectrogram_energy\"",
          "channel_check_seconds = 3",
          "short_window = \"stop\"",
          "window_file = \"aux/window.bin\"",
          digest_line("window_sha256", '1'),
          "filterbank_file = \"aux/filterbank.bin\"",
          digest_line("filterbank_sha256", '2')};
}

// The order of tables and lines is part of the contract: a line added here moves the positions
// that the reading tests expect for everything after it. The frame counts follow from the windows,
// 3 s at 50 Hz being 150 frames and 2 s being 100.
inline TomlFixture valid_ensemble_fixture() {
  return {
      {"[ensemble]",
       {"id = \"birds\"", "kind = \"audio_frame_ensemble\"", "version = \"1.2\"", "description = \"two members\"",
        "default = true", "frame_rate_hz = 50", "frames_per_window = 150", "class_count = 3",
        "confidence_threshold = 0.25", "max_classes = 2", "inference_batch_size = 16", "combine = \"mean\"",
        "labels_file = \"labels.txt\"", digest_line("labels_sha256", 'a')}},
      {"[frontend]", root_frontend_lines()},
      {"[[member]] # m1",
       {"id = \"m1\"", "file = \"members/m1.onnx\"", digest_line("sha256", 'd'), "size_bytes = 1024",
        "input_name = \"spec\"", "output_name = \"frames\"", "offset_s = 0", "lead_window = false"}},
      {"[[member]] # m2",
       {"id = \"m2\"", "file = \"members/m2.onnx\"", digest_line("sha256", 'e'), "size_bytes = 2048",
        "input_name = \"mel\"", "output_name = \"scores\"", "offset_s = 1.5", "lead_window = true"}},
      {"[auxiliary]",
       {"id = \"insects\"", "file = \"aux/insects.onnx\"", digest_line("sha256", 'f'), "size_bytes = 4096",
        "input_name = \"audio\"", "output_name = \"logits\"", "labels_file = \"aux/labels.txt\"",
        digest_line("labels_sha256", '0'), "class_count = 2", "frames_per_window = 100", "frame_rate_hz = 50.0",
        "offset_s = 0.5", "lead_window = true", "operation = \"max\""}},
      {"[auxiliary.frontend]", auxiliary_frontend_lines()},
      {"[[auxiliary.merge]] # cricket", {"from = \"cricket\"", "to = \"orthoptera\""}},
      {"[[auxiliary.merge]] # katydid", {"from = \"katydid\"", "to = \"tettigoniidae\""}},
      {"[provenance]", {"developer = \" \"", "kp5r_relationship = \"first_party\""}},
      {"[drift_reference]", {"class_distribution = { wren = 0.3, robin = 0.7 }"}},
      {"[catalog]",
       {"display_name = \"Birds\"", "family = [\"Turdidae\", \"Troglodytidae\"]", "geo_scope = \"regional\""}},
  };
}

inline std::string render(const TomlFixture& fixture) {
  std::string text;
  for (const TomlTable& table : fixture) {
    // An empty header marks root keys, which must be written without a table line.
    if (!table.header.empty()) text += table.header + "\n";
    for (const std::string& line : table.lines) text += line + "\n";
    text += "\n";
  }
  return text;
}

// A bare key has no " =", so find gives npos and the whole line comes back; that lets the removal
// "n_fft" match "n_fft = 512". The space before the equals sign is required.
inline std::string_view key_of(std::string_view line) { return line.substr(0, line.find(" =")); }

// Applies `edits` in order. A header that is not there, or a removal of an
// absent key, is a fault of the test itself.
inline TomlFixture edited(TomlFixture fixture, const std::vector<LineEdit>& edits) {
  for (const LineEdit& edit : edits) {
    const auto table = std::ranges::find(fixture, edit.header, &TomlTable::header);
    if (table == fixture.end()) {
      ADD_FAILURE() << "no table " << edit.header;
      // The remaining edits still run, while the recorded failure already marks the test as
      // failed.
      continue;
    }
    const bool removal = edit.line.find(" =") == std::string::npos;
    const auto line = std::ranges::find_if(
        table->lines, [&](const std::string& existing) { return key_of(existing) == key_of(edit.line); });
    // Removing a line moves the later ones up by one, while replacing it in place leaves every
    // position as it was.
    if (line != table->lines.end() && removal) {
      table->lines.erase(line);
    } else if (line != table->lines.end()) {
      *line = edit.line;
    } else if (removal) {
      ADD_FAILURE() << "no key " << edit.line << " in " << edit.header;
    } else {
      // A new key lands after the table's last line, so the lines above it keep their numbers.
      table->lines.push_back(edit.line);
    }
  }
  return fixture;
}

// The valid fixture with `edits` applied.
inline TomlFixture valid_ensemble_with(const std::vector<LineEdit>& edits) {
  return edited(valid_ensemble_fixture(), edits);
}

// The fixture with `lines` at its root, ahead of every table.
inline TomlFixture with_root_lines(TomlFixture fixture, std::vector<std::string> lines) {
  // Root keys have to come before the first header, or TOML would assign them to the table opened
  // last.
  fixture.insert(fixture.begin(), TomlTable{"", std::move(lines)});
  return fixture;
}

// The fixture without the tables whose header begins with `header_prefix`.
inline TomlFixture without_tables(TomlFixture fixture, std::string_view header_prefix) {
  // The prefix is compared with its brackets: "[auxiliary" also takes out "[auxiliary.frontend]"
  // but not "[[auxiliary.merge]]", which needs a call of its own.
  std::erase_if(fixture, [&](const TomlTable& table) { return table.header.starts_with(header_prefix); });
  return fixture;
}

}  // namespace quorvel::testing
