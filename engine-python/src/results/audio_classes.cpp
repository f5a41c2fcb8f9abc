// AudioClass, AudioSegment, AudioResult, AudioEvent and AudioEventResult.
#include "results/record_object.h"
#include "results/record_pickling.h"
#include "results/result_classes.h"
#include "results/result_types.h"
#include "results/text_forms.h"

namespace quorvel::python {
namespace {

// --- AudioClass ---

std::string audio_class_text(const AudioClass& audio_class) {
  // The label is optional: a missing one is written as a bare None, a present one between single
  // quotes, so a label that reads "None" can still be told from no label.
  const std::string label = audio_class.label ? "'" + *audio_class.label + "'" : "None";
  return "AudioClass(idx=" + std::to_string(audio_class.class_idx) + ", label=" + label +
         ", p=" + fixed(audio_class.probability, 4) + ")";
}

// Each lambda is a template argument, so every attribute gets its own plain function, which is
// what a C getter entry needs. Python keeps pointers into this table after the type is made, so it
// must have static storage. The empty entry at the end marks where the table stops.
PyGetSetDef audio_class_attributes[] = {
    read_only("class_idx", record_attribute<AudioClass, [](const AudioClass& c) { return to_python(c.class_idx); }>),
    read_only("label", record_attribute<AudioClass, [](const AudioClass& c) { return to_python(c.label); }>),
    read_only("probability",
              record_attribute<AudioClass, [](const AudioClass& c) { return to_python(c.probability); }>),
    {},
};

// The zero slot ends the list, and any new slot must go before it. The dealloc slot is
// instantiated for the same record type as the others, because it has to destroy the C++ value
// held inside the Python object.
PyType_Slot audio_class_slots[] = {
    {Py_tp_doc, const_cast<char*>("A single class entry within an AudioSegment's top-K classification output.")},
    {Py_tp_getset, audio_class_attributes},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr<AudioClass, audio_class_text>)},
    {Py_tp_methods, pickling_methods<AudioClass>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<AudioClass>)},
    {0, nullptr},
};

// Python splits the name at its last dot into __module__ and __name__, so changing it changes
// where the class says it lives. The size covers the Python object together with the record inside
// it; the 0 after it says that instances have no variable-length part.
PyType_Spec audio_class_spec = {"quorvel_engine._quorvel_engine_core.AudioClass", sizeof(RecordObject<AudioClass>), 0,
                                kResultClassFlags, audio_class_slots};

// --- AudioSegment ---

std::string audio_segment_text(const AudioSegment& segment) {
  // The classes are left out of the text; they can be read through the attribute of that name.
  return "AudioSegment(start=" + fixed(segment.start_time_s, 2) + "s, end=" + fixed(segment.end_time_s, 2) +
         "s, confidence=" + fixed(segment.confidence, 4) + ")";
}

// The three numbers convert directly, while classes holds C++ values and needs convert_audio_class
// for each element. That function is defined near the end of the file, once the types it relies on
// have been described.
PyGetSetDef audio_segment_attributes[] = {
    read_only("start_time_s",
              record_attribute<AudioSegment, [](const AudioSegment& s) { return to_python(s.start_time_s); }>),
    read_only("end_time_s",
              record_attribute<AudioSegment, [](const AudioSegment& s) { return to_python(s.end_time_s); }>),
    read_only("confidence",
              record_attribute<AudioSegment, [](const AudioSegment& s) { return to_python(s.confidence); }>),
    read_only("classes",
              record_attribute<AudioSegment,
                               [](const AudioSegment& s) { return list_to_python(s.classes, convert_audio_class); }>),
    {},
};

// There is no length slot here, so len() does not work on a segment, although it does on the
// AudioResult that holds it.
PyType_Slot audio_segment_slots[] = {
    {Py_tp_doc, const_cast<char*>("A single detected audio segment.")},
    {Py_tp_getset, audio_segment_attributes},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr<AudioSegment, audio_segment_text>)},
    {Py_tp_methods, pickling_methods<AudioSegment>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<AudioSegment>)},
    {0, nullptr},
};

PyType_Spec audio_segment_spec = {"quorvel_engine._quorvel_engine_core.AudioSegment",
                                  sizeof(RecordObject<AudioSegment>), 0, kResultClassFlags, audio_segment_slots};

// --- AudioResult ---

std::string audio_result_text(const AudioRecord& record) {
  // Identifier and stride come from the record, duration and segments from the result nested in
  // it. Segments appear as a count only, so a long recording still gives a one-line text.
  return "AudioResult(model_id='" + record.model_id + "', duration=" + fixed(record.result.duration_s, 2) +
         "s, stride=" + fixed(record.stride_s, 3) + "s, segments=" + std::to_string(record.result.segments.size()) +
         ")";
}

// Behind len(). As the slots define no separate truth test, Python also uses this for one: a
// result with no segments is false in an if, even though it is a valid result.
std::size_t segment_count(const AudioRecord& record) { return record.result.segments.size(); }

// The attributes look flat from Python but are read from two levels: model_id, window_s and
// stride_s from the record itself, the rest from record.result. A new attribute must name the
// right level.
PyGetSetDef audio_result_attributes[] = {
    read_only("model_id", record_attribute<AudioRecord, [](const AudioRecord& r) { return to_python(r.model_id); }>),
    read_only("duration_s",
              record_attribute<AudioRecord, [](const AudioRecord& r) { return to_python(r.result.duration_s); }>),
    read_only("sample_rate",
              record_attribute<AudioRecord, [](const AudioRecord& r) { return to_python(r.result.sample_rate); }>),
    read_only("window_s", record_attribute<AudioRecord, [](const AudioRecord& r) { return to_python(r.window_s); }>),
    read_only("stride_s", record_attribute<AudioRecord, [](const AudioRecord& r) { return to_python(r.stride_s); }>),
    read_only(
        "processing_time_ms",
        record_attribute<AudioRecord, [](const AudioRecord& r) { return to_python(r.result.processing_time_ms); }>),
    read_only("segments", record_attribute<AudioRecord,
                                           [](const AudioRecord& r) {
                                             // Conversion goes one level at a time: this makes the
                                             // AudioSegment objects, and the classes of a segment
                                             // are converted when its own classes attribute is
                                             // read.
                                             return list_to_python(r.result.segments, convert_audio_segment);
                                           }>),
    {},
};

// The length slot belongs to the sequence protocol, but no item slot goes with it: len(result)
// works, while result[0] does not, and the segments are indexed through their attribute.
PyType_Slot audio_result_slots[] = {
    {Py_tp_doc, const_cast<char*>("Full audio detection output for a single audio file.")},
    {Py_tp_getset, audio_result_attributes},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr<AudioRecord, audio_result_text>)},
    {Py_sq_length, reinterpret_cast<void*>(record_length<AudioRecord, segment_count>)},
    {Py_tp_methods, pickling_methods<AudioRecord>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<AudioRecord>)},
    {0, nullptr},
};

PyType_Spec audio_result_spec = {"quorvel_engine._quorvel_engine_core.AudioResult", sizeof(RecordObject<AudioRecord>),
                                 0, kResultClassFlags, audio_result_slots};

// --- AudioEvent (no docstring) ---

std::string audio_event_text(const AudioEvent& event) {
  // Times use a precision of 4 here, against 2 in the text of AudioSegment, and frequencies use 1.
  // The peak time and peak frequency are not part of the text.
  return "AudioEvent(start=" + fixed(event.start_time_s, 4) + "s, end=" + fixed(event.end_time_s, 4) +
         "s, low=" + fixed(event.low_freq_hz, 1) + "Hz, high=" + fixed(event.high_freq_hz, 1) +
         "Hz, confidence=" + fixed(event.confidence, 4) + ")";
}

// The classes of an event are the same AudioClass records as those of a segment, so both go
// through convert_audio_class and give the same Python type.
PyGetSetDef audio_event_attributes[] = {
    read_only("start_time_s",
              record_attribute<AudioEvent, [](const AudioEvent& e) { return to_python(e.start_time_s); }>),
    read_only("end_time_s", record_attribute<AudioEvent, [](const AudioEvent& e) { return to_python(e.end_time_s); }>),
    read_only("low_freq_hz",
              record_attribute<AudioEvent, [](const AudioEvent& e) { return to_python(e.low_freq_hz); }>),
    read_only("high_freq_hz",
              record_attribute<AudioEvent, [](const AudioEvent& e) { return to_python(e.high_freq_hz); }>),
    read_only("peak_time_s",
              record_attribute<AudioEvent, [](const AudioEvent& e) { return to_python(e.peak_time_s); }>),
    read_only("peak_freq_hz",
              record_attribute<AudioEvent, [](const AudioEvent& e) { return to_python(e.peak_freq_hz); }>),
    read_only("confidence", record_attribute<AudioEvent, [](const AudioEvent& e) { return to_python(e.confidence); }>),
    read_only("classes",
              record_attribute<AudioEvent,
                               [](const AudioEvent& e) { return list_to_python(e.classes, convert_audio_class); }>),
    {},
};

// With no doc slot, the class's __doc__ is None in Python.
PyType_Slot audio_event_slots[] = {
    {Py_tp_getset, audio_event_attributes},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr<AudioEvent, audio_event_text>)},
    {Py_tp_methods, pickling_methods<AudioEvent>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<AudioEvent>)},
    {0, nullptr},
};

PyType_Spec audio_event_spec = {"quorvel_engine._quorvel_engine_core.AudioEvent", sizeof(RecordObject<AudioEvent>), 0,
                                kResultClassFlags, audio_event_slots};

// --- AudioEventResult (no docstring) ---

using EventRecord = AudioEventRecord;

// Two durations are shown, duration_s and analyzed_duration_s, each read as stored; nothing here
// makes them agree or checks one against the other.
std::string audio_event_result_text(const EventRecord& record) {
  return "AudioEventResult(model_id='" + record.model_id + "', duration=" + fixed(record.result.duration_s, 2) +
         "s, analyzed=" + fixed(record.result.analyzed_duration_s, 2) +
         "s, events=" + std::to_string(record.result.events.size()) + ")";
}

// Gives len() and, as for AudioResult, the truth value: a result with no events is false.
std::size_t event_count(const EventRecord& record) { return record.result.events.size(); }

// Only model_id comes from the record itself. Unlike AudioResult, whose window and stride lie
// beside the result, the clip duration and stride here are read from inside record.result.
PyGetSetDef audio_event_result_attributes[] = {
    read_only("model_id", record_attribute<EventRecord, [](const EventRecord& r) { return to_python(r.model_id); }>),
    read_only("duration_s",
              record_attribute<EventRecord, [](const EventRecord& r) { return to_python(r.result.duration_s); }>),
    read_only(
        "analyzed_duration_s",
        record_attribute<EventRecord, [](const EventRecord& r) { return to_python(r.result.analyzed_duration_s); }>),
    read_only("sample_rate",
              record_attribute<EventRecord, [](const EventRecord& r) { return to_python(r.result.sample_rate); }>),
    read_only("clip_duration_s",
              record_attribute<EventRecord, [](const EventRecord& r) { return to_python(r.result.clip_duration_s); }>),
    read_only("clip_stride_s",
              record_attribute<EventRecord, [](const EventRecord& r) { return to_python(r.result.clip_stride_s); }>),
    read_only(
        "processing_time_ms",
        record_attribute<EventRecord, [](const EventRecord& r) { return to_python(r.result.processing_time_ms); }>),
    read_only(
        "events",
        record_attribute<EventRecord,
                         [](const EventRecord& r) { return list_to_python(r.result.events, convert_audio_event); }>),
    {},
};

// The length function and every other slot must name the same record type, since each one casts
// the Python object on its own and the void pointers hide a mismatch from the compiler.
PyType_Slot audio_event_result_slots[] = {
    {Py_tp_getset, audio_event_result_attributes},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr<EventRecord, audio_event_result_text>)},
    {Py_sq_length, reinterpret_cast<void*>(record_length<EventRecord, event_count>)},
    {Py_tp_methods, pickling_methods<EventRecord>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<EventRecord>)},
    {0, nullptr},
};

PyType_Spec audio_event_result_spec = {"quorvel_engine._quorvel_engine_core.AudioEventResult",
                                       sizeof(RecordObject<EventRecord>), 0, kResultClassFlags,
                                       audio_event_result_slots};

}  // namespace

// The specs have internal linkage, so these functions are the way for other files to reach them.
// The references are not const because Python's type-creating functions take a pointer to a
// non-const spec.
PyType_Spec& audio_class_class_spec() { return audio_class_spec; }
PyType_Spec& audio_segment_class_spec() { return audio_segment_spec; }
PyType_Spec& audio_result_class_spec() { return audio_result_spec; }
PyType_Spec& audio_event_class_spec() { return audio_event_spec; }
PyType_Spec& audio_event_result_class_spec() { return audio_event_result_spec; }

// Takes a const reference because list_to_python calls it on elements of a record that a Python
// object still owns; the source must stay intact so that the attribute can be read again.
PyObject* convert_audio_class(const AudioClass& audio_class) {
  return new_record_object(result_type(ResultClass::AudioClass), audio_class);
}

PyObject* convert_audio_segment(const AudioSegment& segment) {
  return new_record_object(result_type(ResultClass::AudioSegment), segment);
}

// Takes the record by value and moves it on, so a caller that passes a temporary or a moved record
// hands over the segment list without copying it.
PyObject* convert_audio_result(AudioRecord record) {
  return new_record_object(result_type(ResultClass::AudioResult), std::move(record));
}

// Like the class and segment conversions, works on an element of a stored list and leaves it
// unchanged.
PyObject* convert_audio_event(const AudioEvent& event) {
  return new_record_object(result_type(ResultClass::AudioEvent), event);
}

// Owns its record, as convert_audio_result does, so the event list can be moved into the new
// object.
PyObject* convert_audio_event_result(AudioEventRecord record) {
  return new_record_object(result_type(ResultClass::AudioEventResult), std::move(record));
}

}  // namespace quorvel::python
