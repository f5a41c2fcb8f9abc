"""Result objects built from native records: values, text forms, lengths, to_pixels, embeddings."""
import gc
import math

import numpy
import pytest


def f32(value):
    """The Python float a 32-bit float widens to."""
    return float(numpy.float32(value))


DEER = ("deer", 3, 0.9, (0.1, 0.2, 0.5, 0.75))
FOX = ("fox", 7, 0.25, (0.0, 0.0, 1.0, 1.0))


def test_detect_result(core, testing):
    result = testing.make_detect_result("megadetector", 640, 480, 12.5, [DEER, FOX])
    assert (result.model_id, result.image_size, result.processing_time_ms) == ("megadetector", (640, 480), 12.5)
    assert len(result) == 2 and result
    first = result.detections[0]
    assert type(first) is core.Detection
    assert (first.label, first.label_id, first.confidence) == ("deer", 3, f32(0.9))
    assert (first.bbox.x_min, first.bbox.y_min, first.bbox.x_max, first.bbox.y_max) == (
        f32(0.1), f32(0.2), f32(0.5), f32(0.75))
    assert repr(result) == "DetectResult(model_id='megadetector', image_size=(640, 480), detections=2)"
    assert repr(first) == (
        "Detection(label='deer', confidence=0.9000, bbox=BBox(x_min=0.1000, y_min=0.2000, x_max=0.5000, y_max=0.7500))")


def test_empty_detect_result_is_false(testing):
    result = testing.make_detect_result("md", 1, 2, 0.0, [])
    assert len(result) == 0 and not result
    assert repr(result) == "DetectResult(model_id='md', image_size=(1, 2), detections=0)"


def test_nested_values_are_new_objects_on_every_read(testing):
    result = testing.make_detect_result("md", 640, 480, 1.0, [DEER])
    first_read, second_read = result.detections, result.detections
    assert first_read is not second_read
    assert first_read[0] is not second_read[0]
    first_read.clear()
    assert len(result.detections) == 1
    assert result.detections[0].bbox is not result.detections[0].bbox


def test_classify_result_and_top1(core, testing):
    result = testing.make_classify_result("species", 320, 240, 3.0, [("lynx", 1, 0.9), ("cat", 0, 0.05)])
    assert [(c.label, c.label_id, c.confidence) for c in result.classifications] == [
        ("lynx", 1, f32(0.9)), ("cat", 0, f32(0.05))]
    top1 = result.top1
    assert type(top1) is core.Classification
    assert (top1.label, top1.label_id, top1.confidence) == ("lynx", 1, f32(0.9))
    assert top1 is not result.top1
    assert len(result) == 2
    assert repr(result) == "ClassifyResult(model_id='species', image_size=(320, 240), classifications=2)"
    assert repr(top1) == "Classification(label='lynx', confidence=0.9000)"

    empty = testing.make_classify_result("species", 1, 1, 0.0, [])
    assert empty.top1 is None and not empty


TO_PIXELS = [
    ((0.25, 0.5, 0.75, 1.0), (640, 480), (160, 240, 480, 480)),
    ((0.5, 0.5, 0.5, 0.5), (3, 5), (2, 3, 2, 3)),  # 1.5 and 2.5 round away from zero
    ((-0.1, -0.5, 1.5, 0.0), (100, 5), (-10, -3, 150, 0)),  # no clamping; -2.5 rounds to -3
    ((1e30, -1e30, math.nan, 0.0), (10, 10), (2**63 - 1, -(2**63), 0, 0)),  # saturating, NaN gives 0
    ((0.1, 0.1, 0.1, 0.1), (4294967295, 0), (429496736, 0, 429496736, 0)),  # 32-bit float arithmetic
]


@pytest.mark.parametrize("box, size, pixels", TO_PIXELS)
def test_to_pixels(testing, box, size, pixels):
    assert testing.make_bbox(*box).to_pixels(*size) == pixels


def pipeline_detection(classification=None, crop=None, failure=None):
    return (DEER, classification, crop, failure)


def test_pipeline_result(core, testing):
    detections = [
        pipeline_detection(classification=("red deer", 4, 0.875), crop=((0.1, 0.2, 0.5, 0.75), 256, 264, 0)),
        pipeline_detection(crop=((0.0, 0.0, 1.0, 1.0), 640, 480, 1), failure=(1, 4, "species", "inference failed")),
    ]
    result = testing.make_pipeline_result("adhoc:md+species", 640, 480, 20.0, detections,
                                          ("md", "5.0", "abc123"), ("species", None, None))
    assert (result.pipeline_id, result.image_size, result.processing_time_ms, len(result)) == (
        "adhoc:md+species", (640, 480), 20.0, 2)
    assert repr(result) == "PipelineResult(pipeline_id='adhoc:md+species', image_size=(640, 480), detections=2)"
    classified, failed = result.detections
    assert repr(classified) == "PipelineDetection(det='deer' 0.9000, cls='red deer' 0.8750)"
    assert repr(failed) == "PipelineDetection(det='deer' 0.9000, cls=None)"
    assert classified.failure is None and failed.classification is None
    crop = classified.crop
    assert type(crop) is core.PipelineCropRegion
    assert (crop.width_px, crop.height_px, crop.coordinate_source) == (256, 264, "detector_pixels")
    assert failed.crop.coordinate_source == "normalized_bbox"
    failure = failed.failure
    assert (failure.stage, failure.code, failure.model_id, failure.message) == (
        "classifier", "classifier_inference", "species", "inference failed")
    provenance = result.stage_provenance
    assert (provenance.detector.model_id, provenance.detector.model_version, provenance.detector.model_hash) == (
        "md", "5.0", "abc123")
    assert (provenance.classifier.model_id, provenance.classifier.model_version,
            provenance.classifier.model_hash) == ("species", None, None)
    assert repr(crop).startswith("<quorvel_engine._quorvel_engine_core.PipelineCropRegion object at ")


def test_pipeline_failure_spellings(testing):
    codes = ["crop_invalid_bbox", "crop_coords_unavailable", "crop_degenerate", "crop_preprocess",
             "classifier_inference", "classifier_empty", "classifier_unavailable"]
    detections = [pipeline_detection(failure=(0 if code < 4 else 1, code, None, "m")) for code in range(7)]
    result = testing.make_pipeline_result("p", 1, 1, 0.0, detections, ("md", None, None), None)
    failures = [d.failure for d in result.detections]
    assert [(f.stage, f.code, f.model_id) for f in failures] == [
        ("crop" if idx < 4 else "classifier", code, None) for idx, code in enumerate(codes)]
    assert result.stage_provenance.classifier is None


def test_audio_result(core, testing):
    segments = [(1.0, 4.0, 0.9, [(12, "Turdus merula", 0.9), (3, None, 0.0512)])]
    result = testing.make_audio_result("birds", 3.0, 1.5, 12.345, 48000, 7.0, segments)
    assert (result.model_id, result.duration_s, result.sample_rate, result.window_s, result.stride_s,
            result.processing_time_ms, len(result)) == ("birds", f32(12.345), 48000, 3.0, 1.5, 7.0, 1)
    assert repr(result) == "AudioResult(model_id='birds', duration=12.35s, stride=1.500s, segments=1)"
    segment = result.segments[0]
    assert repr(segment) == "AudioSegment(start=1.00s, end=4.00s, confidence=0.9000)"
    assert [repr(c) for c in segment.classes] == [
        "AudioClass(idx=12, label='Turdus merula', p=0.9000)", "AudioClass(idx=3, label=None, p=0.0512)"]
    assert segment.classes[1].label is None


def test_audio_event_result(testing):
    events = [(0.5, 1.25, 2000.0, 4000.5, 0.75, 3000.0, 0.8, [(1, "chirp", 0.8)])]
    result = testing.make_audio_event_result("bats", 10.0, 9.5, 256000, 1.0, 1.0, 30.0, events)
    assert (result.duration_s, result.analyzed_duration_s, result.sample_rate, result.clip_duration_s,
            result.clip_stride_s, len(result)) == (10.0, 9.5, 256000, 1.0, 1.0, 1)
    assert repr(result) == "AudioEventResult(model_id='bats', duration=10.00s, analyzed=9.50s, events=1)"
    event = result.events[0]
    assert (event.peak_time_s, event.peak_freq_hz, event.classes[0].label) == (0.75, 3000.0, "chirp")
    assert repr(event) == (
        "AudioEvent(start=0.5000s, end=1.2500s, low=2000.0Hz, high=4000.5Hz, confidence=0.8000)")


MODEL_TYPES = [
    ("detector", "standard"), ("overhead_detector", "overhead"), ("classifier", "standard"),
    ("audio_detector", "standard"), ("audio_event_detector", "standard"), ("audio_classifier", "standard"),
    ("image_encoder", "standard"),
]


@pytest.mark.parametrize("model_type, subtype", MODEL_TYPES)
def test_model_info_subtype_follows_the_type(testing, model_type, subtype):
    info = testing.make_model_info("m", model_type, False, None, None, None, None, None, None, None, None)
    assert (info.model_type, info.subtype) == (model_type, subtype)
    assert repr(info) == f"ModelInfo(id='m', model_type='{model_type}', subtype='{subtype}', default=false)"


def test_model_info_values(testing):
    info = testing.make_model_info("clip-b32", "image_encoder", True, "1.2", "CLIP encoder", "ab" * 32, 2**40,
                                   "clip-b32-v1", 512, True, 2)
    assert [getattr(info, name) for name in (
        "id", "default", "version", "description", "onnx_sha256", "onnx_size_bytes", "embedding_version",
        "embedding_dim", "normalized", "metric")] == [
        "clip-b32", True, "1.2", "CLIP encoder", "ab" * 32, 2**40, "clip-b32-v1", 512, True, "dot"]
    assert repr(info) == "ModelInfo(id='clip-b32', model_type='image_encoder', subtype='standard', default=true)"
    absent = testing.make_model_info("md", "detector", False, None, None, None, None, None, None, None, None)
    assert [absent.version, absent.onnx_size_bytes, absent.normalized, absent.metric] == [None, None, None, None]


def make_embedding(testing, vector, metric=1):
    return testing.make_embed_result(vector, False, metric, "clip", "clip-v1", "deadbeef", 640, 480, 4.5)


def test_embed_result_vector_is_one_zero_copy_array(testing):
    result, native_address = make_embedding(testing, [0.5, -1.0, 2.25])
    vector = result.vector
    assert vector is result.vector
    assert (vector.dtype, vector.ndim, vector.shape, vector.strides) == (numpy.float32, 1, (3,), (4,))
    assert vector.ctypes.data == native_address
    assert vector.tolist() == [0.5, -1.0, 2.25]


def test_embed_result_buffer_outlives_the_result(testing):
    result, _ = make_embedding(testing, [1.0, 2.0])
    vector = result.vector
    del result
    gc.collect()
    assert vector.tolist() == [1.0, 2.0]


def test_embed_result_values(testing):
    result, _ = make_embedding(testing, [1.0, 2.0, 3.0, 4.0])
    assert (len(result), result.dim, result.normalized, result.metric, result.model_id, result.embedding_version,
            result.model_hash, result.embed_schema_version, result.image_width, result.image_height,
            result.processing_time_ms) == (4, 4, False, "l2", "clip", "clip-v1", "deadbeef", "1.0", 640, 480, 4.5)
    assert repr(result) == "EmbedResult(model_id='clip', dim=4, normalized=false, metric='l2')"


def test_empty_embedding(testing):
    result, _ = make_embedding(testing, [], metric=0)
    assert result.vector.shape == (0,) and result.vector.dtype == numpy.float32
    assert len(result) == 0 and not result


def test_results_convert_back_to_native_records(testing):
    with_pixel_box = ("deer", 3, 0.9, (0.1, 0.2, 0.5, 0.75), (64.0, 96.0, 320.0, 360.0))
    detect = testing.make_detect_result("md", 640, 480, 2.5, [with_pixel_box, FOX], "overhead_detector")
    assert testing.hidden_model_type(detect) == "overhead_detector"
    back = testing.native_round_trip(detect)
    assert (back.image_size, back.processing_time_ms) == ((640, 480), 2.5)
    assert [(d.label, d.label_id, d.confidence, d.bbox.x_max) for d in back.detections] == [
        ("deer", 3, f32(0.9), f32(0.5)), ("fox", 7, f32(0.25), 1.0)]

    classify = testing.make_classify_result("species", 8, 6, 1.0, [("lynx", 1, 0.9)])
    back = testing.native_round_trip(classify)
    assert ([(c.label, c.label_id, c.confidence) for c in back.classifications], back.image_size) == (
        [("lynx", 1, f32(0.9))], (8, 6))


def test_pipeline_converts_back_without_crops_and_failures(testing):
    detections = [pipeline_detection(classification=("red deer", 4, 0.875), crop=((0, 0, 1, 1), 2, 2, 0),
                                     failure=(0, 2, None, "degenerate"))]
    result = testing.make_pipeline_result("named", 4, 4, 1.0, detections, ("md", "5.0", None),
                                          ("species", None, "ff"), "overhead_detector")
    assert testing.hidden_model_type(result) == "overhead_detector"
    back = testing.native_round_trip(result)
    assert back.pipeline_id == "named"
    (detection,) = back.detections
    assert (detection.crop, detection.failure, detection.classification.label) == (None, None, "red deer")
    provenance = back.stage_provenance
    assert (provenance.detector.model_version, provenance.classifier.model_hash) == ("5.0", "ff")
