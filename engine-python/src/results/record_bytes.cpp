/*
 * Turns records into a flat run of bytes and back. One `fields` overload per record names its
 * members, and the same list drives both ByteWriter and ByteReader, which recurse through nested
 * records, optionals, vectors and pairs. The bytes hold no names or type tags, so meaning comes
 * from order alone and the reader must be asked for the type that was written. The reader
 * remembers the first shortage, and the result is accepted only when all bytes have been used up
 * exactly.
 */
#include "results/record_bytes.h"

#include <concepts>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvel/types/audio_results.h"
#include "quorvel/types/model_info.h"
#include "quorvel/types/pipeline_results.h"
#include "quorvel/types/vision_results.h"
#include "results/result_records.h"

namespace quorvel::python {
namespace {

// `T` is `Record` or `const Record`: one field list serves writing and reading.
template <class T, class Record>
concept RecordOf = std::same_as<std::remove_const_t<T>, Record>;

// The fields of each record, in declaration order.
void fields(auto& io, RecordOf<BBox> auto& box) { io(box.x_min, box.y_min, box.x_max, box.y_max); }
// The pixel box has a place in the layout even for results whose box was removed before storing.
void fields(auto& io, RecordOf<Detection> auto& detection) {
  io(detection.label, detection.label_id, detection.confidence, detection.bbox, detection.pixel_bbox);
}
void fields(auto& io, RecordOf<DetectResult> auto& result) {
  io(result.detections, result.image_size, result.processing_time_ms);
}
// The hidden model fields come first, then the nested result, which is expanded by its own
// overload.
void fields(auto& io, RecordOf<DetectRecord> auto& record) { io(record.model_id, record.model_type, record.result); }
void fields(auto& io, RecordOf<Classification> auto& classification) {
  io(classification.label, classification.label_id, classification.confidence);
}
void fields(auto& io, RecordOf<ClassifyResult> auto& result) {
  io(result.classifications, result.image_size, result.processing_time_ms);
}
void fields(auto& io, RecordOf<ClassifyRecord> auto& record) { io(record.model_id, record.result); }
// `dim` is written beside the vector's own element count, so the two are restored independently.
void fields(auto& io, RecordOf<EmbedResult> auto& result) {
  io(result.vector, result.dim, result.normalized, result.metric, result.model_id, result.embedding_version,
     result.model_hash, result.image_width, result.image_height, result.processing_time_ms);
}
void fields(auto& io, RecordOf<PipelineFailure> auto& failure) {
  io(failure.stage, failure.code, failure.model_id, failure.message);
}
void fields(auto& io, RecordOf<PipelineCropRegion> auto& crop) {
  io(crop.bbox, crop.width_px, crop.height_px, crop.coordinate_source);
}
void fields(auto& io, RecordOf<PipelineDetection> auto& detection) {
  io(detection.detection, detection.classification, detection.crop, detection.failure);
}
void fields(auto& io, RecordOf<PipelineStageProvenance> auto& stage) {
  io(stage.model_id, stage.model_version, stage.model_hash);
}
void fields(auto& io, RecordOf<PipelineProvenance> auto& provenance) { io(provenance.detector, provenance.classifier); }
void fields(auto& io, RecordOf<PipelineResult> auto& result) {
  io(result.pipeline_id, result.image_size, result.processing_time_ms, result.detections, result.stage_provenance);
}
// Carries detector_type, which Python cannot read from the object, so that a restored result still
// has it.
void fields(auto& io, RecordOf<PipelineRecord> auto& record) { io(record.result, record.detector_type); }
void fields(auto& io, RecordOf<AudioClass> auto& audio_class) {
  io(audio_class.class_idx, audio_class.label, audio_class.probability);
}
void fields(auto& io, RecordOf<AudioSegment> auto& segment) {
  io(segment.start_time_s, segment.end_time_s, segment.confidence, segment.classes);
}
void fields(auto& io, RecordOf<AudioDetectResult> auto& result) {
  io(result.duration_s, result.sample_rate, result.processing_time_ms, result.segments);
}
void fields(auto& io, RecordOf<AudioRecord> auto& record) {
  io(record.model_id, record.window_s, record.stride_s, record.result);
}
void fields(auto& io, RecordOf<AudioEvent> auto& event) {
  io(event.start_time_s, event.end_time_s, event.low_freq_hz, event.high_freq_hz, event.peak_time_s, event.peak_freq_hz,
     event.confidence, event.classes);
}
void fields(auto& io, RecordOf<AudioEventResult> auto& result) {
  io(result.duration_s, result.analyzed_duration_s, result.sample_rate, result.clip_duration_s, result.clip_stride_s,
     result.processing_time_ms, result.events);
}
void fields(auto& io, RecordOf<AudioEventRecord> auto& record) { io(record.model_id, record.result); }
// Includes manifest_path although convert_model_info empties it: the list describes the native
// type.
void fields(auto& io, RecordOf<ModelInfo> auto& info) {
  io(info.id, info.manifest_path, info.model_type, info.is_default, info.version, info.description, info.onnx_sha256,
     info.onnx_size_bytes, info.embedding_version, info.embedding_dim, info.normalized, info.metric);
}

// Numbers, flags and enumerations are copied as their bytes.
template <class T>
concept Plain = std::is_arithmetic_v<T> || std::is_enum_v<T>;

// Appends values to one string, choosing the encoding by overload. A change to a `put` needs the
// same change in the matching `get` of ByteReader.
class ByteWriter {
 public:
  // The comma fold runs strictly left to right, which the format depends on: the order of the
  // arguments is the order of the bytes.
  template <class... Values>
  void operator()(const Values&... values) {
    (put(values), ...);
  }

  // Callable only on an expiring writer, because it moves the buffer out.
  std::string take() && { return std::move(bytes_); }

 private:
  template <Plain T>
  void put(T value) {
    // Uses the machine's own size and byte order, so a 32-bit width takes 4 bytes.
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void put(const std::string& text) {
    // The length goes first because text may contain any byte, including zero, so no end mark
    // would do. "abc" takes 8 + 3 = 11 bytes, and an empty string takes 8.
    put(std::uint64_t{text.size()});
    bytes_ += text;
  }
  // On POSIX the native form is a std::string, so a path is written exactly as text is.
  void put(const std::filesystem::path& path) { put(path.native()); }
  template <class T>
  void put(const std::optional<T>& value) {
    // The flag is written even for an empty optional; without it the reader could not tell whether
    // a value follows.
    put(value.has_value());
    if (value) put(*value);
  }
  template <class T>
  void put(const std::vector<T>& items) {
    // An empty vector still writes its count of zero.
    put(std::uint64_t{items.size()});
    for (const T& item : items) put(item);
  }
  template <class A, class B>
  void put(const std::pair<A, B>& pair) {
    put(pair.first);
    put(pair.second);
  }
  // Optionals, vectors and pairs are classes too, but their overloads are more specialized and
  // win, leaving this one for the records with a `fields` overload.
  template <class Record>
  requires std::is_class_v<Record>
  void put(const Record& record) { fields(*this, record); }

  std::string bytes_;
};

// Reads what ByteWriter wrote; once the bytes run short every later read
// fails too.
class ByteReader {
 public:
  // Keeps a view and no copy, so the bytes must outlive the reader.
  explicit ByteReader(std::string_view bytes) : rest_(bytes) {}

  template <class... Values>
  void operator()(Values&... values) {
    (get(values), ...);
  }

  // True when every read succeeded and nothing is left over.
  bool read_whole() const { return intact_ && rest_.empty(); }

 private:
  template <Plain T>
  void get(T& value) {
    // On a shortage the value keeps what it held before, which the callers below rely on for their
    // zero and false starting values.
    if (!take(sizeof value)) return;
    // Copied bytewise because a value can start at any offset in the stream, where a direct read
    // could be misaligned.
    std::memcpy(&value, taken_.data(), sizeof value);
  }
  void get(std::string& text) {
    std::uint64_t size = 0;
    get(size);
    // If the length itself could not be read, size is still 0, but `take` fails all the same
    // because intact_ is already false.
    if (take(size)) text.assign(taken_);
  }
  void get(std::filesystem::path& path) {
    std::string text;
    get(text);
    path = std::move(text);
  }
  template <class T>
  void get(std::optional<T>& value) {
    bool present = false;
    get(present);
    // A failed read of the flag also ends here, since `present` then stays false.
    if (!present) return value.reset();
    get(value.emplace());
  }
  template <class T>
  void get(std::vector<T>& items) {
    std::uint64_t count = 0;
    get(count);
    // Every item takes at least one byte, so a count beyond the rest is corrupt.
    if (count > rest_.size()) intact_ = false;
    // Stops before the resize, so a bad count cannot trigger a huge allocation: with 10 bytes
    // left, a count of 1,000,000 is refused here. It also catches a count that could not be read.
    if (!intact_) return;
    items.resize(count);
    for (T& item : items) get(item);
  }
  template <class A, class B>
  void get(std::pair<A, B>& pair) {
    get(pair.first);
    get(pair.second);
  }
  template <class Record>
  requires std::is_class_v<Record>
  void get(Record& record) { fields(*this, record); }

  // The single place where input is consumed. With 5 bytes left, a request for 8 fails and marks
  // the reader, and a later request for 1 fails too, although it would fit.
  bool take(std::uint64_t size) {
    if (!intact_ || size > rest_.size()) {
      intact_ = false;
      return false;
    }
    // The view has to be saved before the next line moves the start of rest_ past it.
    taken_ = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return true;
  }

  std::string_view rest_;
  // The bytes of the latest successful `take`; the next one replaces them, so they are used at
  // once.
  std::string_view taken_;
  bool intact_ = true;
};

}  // namespace

template <class Record>
std::string record_bytes(const Record& record) {
  ByteWriter writer;
  writer(record);
  return std::move(writer).take();
}

template <class Record>
std::optional<Record> record_from_bytes(std::string_view bytes) {
  ByteReader reader(bytes);
  // Value initialization gives members a defined start. After a failed read the record may be half
  // filled, and it is dropped below.
  Record record{};
  reader(record);
  // Rejects leftover bytes as well as missing ones.
  if (!reader.read_whole()) return std::nullopt;
  return record;
}

// The native records of the result classes.
template std::string record_bytes(const BBox&);
// The templates are defined in this source file, so other files can link only against the types
// instantiated here. A new result class needs a `fields` overload and both of these lines.
template std::optional<BBox> record_from_bytes(std::string_view);
template std::string record_bytes(const Detection&);
template std::optional<Detection> record_from_bytes(std::string_view);
template std::string record_bytes(const DetectRecord&);
template std::optional<DetectRecord> record_from_bytes(std::string_view);
template std::string record_bytes(const Classification&);
template std::optional<Classification> record_from_bytes(std::string_view);
template std::string record_bytes(const ClassifyRecord&);
template std::optional<ClassifyRecord> record_from_bytes(std::string_view);
template std::string record_bytes(const EmbedResult&);
template std::optional<EmbedResult> record_from_bytes(std::string_view);
template std::string record_bytes(const PipelineCropRegion&);
template std::optional<PipelineCropRegion> record_from_bytes(std::string_view);
template std::string record_bytes(const PipelineFailure&);
template std::optional<PipelineFailure> record_from_bytes(std::string_view);
template std::string record_bytes(const PipelineStageProvenance&);
template std::optional<PipelineStageProvenance> record_from_bytes(std::string_view);
template std::string record_bytes(const PipelineProvenance&);
template std::optional<PipelineProvenance> record_from_bytes(std::string_view);
template std::string record_bytes(const PipelineDetection&);
template std::optional<PipelineDetection> record_from_bytes(std::string_view);
// PipelineResult has a field list but no lines of its own, because it is written only as part of
// this record; the same holds for the other results nested in a record.
template std::string record_bytes(const PipelineRecord&);
template std::optional<PipelineRecord> record_from_bytes(std::string_view);
template std::string record_bytes(const AudioClass&);
template std::optional<AudioClass> record_from_bytes(std::string_view);
template std::string record_bytes(const AudioSegment&);
template std::optional<AudioSegment> record_from_bytes(std::string_view);
template std::string record_bytes(const AudioRecord&);
template std::optional<AudioRecord> record_from_bytes(std::string_view);
template std::string record_bytes(const AudioEvent&);
template std::optional<AudioEvent> record_from_bytes(std::string_view);
template std::string record_bytes(const AudioEventRecord&);
template std::optional<AudioEventRecord> record_from_bytes(std::string_view);
template std::string record_bytes(const ModelInfo&);
template std::optional<ModelInfo> record_from_bytes(std::string_view);

}  // namespace quorvel::python
