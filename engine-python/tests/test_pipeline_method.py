"""pipeline: the argument rule, named and ad hoc preparation, and the batch."""
import os

import pytest

from engine_fixtures import DAY_PNG, NOT_AN_IMAGE, engine, event_log, model_dir  # noqa: F401

RULE = "specify either pipeline_id or both detector and classifier"


@pytest.mark.parametrize("kwargs", [
    {},
    {"detector": "animals"},
    {"classifier": "species"},
    {"pipeline_id": "wildlife", "detector": "animals"},
    {"pipeline_id": "wildlife", "classifier": "species"},
    {"pipeline_id": "", "detector": "animals", "classifier": "species"},
])
def test_argument_rule(engine, event_log, kwargs):
    with pytest.raises(ValueError) as raised:
        engine.pipeline([DAY_PNG], progress_callback=event_log.callback, **kwargs)
    assert type(raised.value) is ValueError
    assert str(raised.value) == RULE
    assert event_log.events == []


def test_named_pipeline(engine, event_log):
    results = engine.pipeline([NOT_AN_IMAGE, DAY_PNG], pipeline_id="wildlife", top_k=2,
                              progress_callback=event_log.callback)
    assert [event[0] for event in event_log.events] == ["warn", "cb", "cb", "warn"]
    assert event_log.events[-1] == ("warn", "1 file(s) skipped due to errors")
    assert len(results) == 1
    result = results[0]
    assert type(result).__name__ == "PipelineResult"
    assert (result.pipeline_id, result.image_size) == ("wildlife", (64, 48))
    assert [(d.detection.label, d.classification.label) for d in result.detections] == [("dog", "bat")]
    provenance = result.stage_provenance
    assert (provenance.detector.model_id, provenance.classifier.model_id) == ("animals", "species")


def test_adhoc_pipeline(engine):
    results = engine.pipeline([DAY_PNG], detector="animals", classifier="species", threshold=0.05)
    assert [r.pipeline_id for r in results] == ["adhoc:animals+species"]
    assert [d.detection.label for d in results[0].detections] == ["dog", "cat"]


def test_preparation_errors(core, engine, model_dir, event_log):
    cases = [
        ({"pipeline_id": "../wildlife"}, core.QuorvelEngineError,
         "Path traversal or absolute path rejected: model_id: parent directory traversal not allowed: '../wildlife'"),
        ({"pipeline_id": "animals"}, core.QuorvelEngineError,
         "Model manifest not found: " + os.path.join(model_dir, "animals", "pipeline.toml")),
        ({"detector": "species", "classifier": "animals"}, core.QuorvelEngineError,
         "Incompatible pipeline: detector=Some(Classifier), classifier=Some(Detector): "
         "classifier cannot produce regions"),
        ({"detector": "nothing", "classifier": "species"}, core.QuorvelEngineError,
         "Model manifest not found: " + os.path.join(model_dir, "nothing", "manifest.toml")),
        ({"detector": "animals", "classifier": "nothing"}, core.QuorvelEngineError,
         "Model manifest not found: " + os.path.join(model_dir, "nothing", "manifest.toml")),
    ]
    for kwargs, exception, message in cases:
        with pytest.raises(exception) as raised:
            engine.pipeline([DAY_PNG], progress_callback=event_log.callback, **kwargs)
        assert str(raised.value) == message, kwargs
    assert event_log.events == []


def test_named_pipeline_without_detector_step(core, engine, model_dir):
    # The manifest reader already refuses it, before the method looks for the step.
    folder = os.path.join(model_dir, "classify_only")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "pipeline.toml"), "w") as manifest:
        manifest.write('[pipeline]\nid = "classify_only"\n\n[[pipeline.steps]]\nrole = "classifier"\n'
                       'model = "species"\n')
    with pytest.raises(core.QuorvelEngineError) as raised:
        engine.pipeline([DAY_PNG], pipeline_id="classify_only")
    assert str(raised.value) == "Invalid pipeline manifest: Pipeline must have exactly one detector step, found 0"


def test_empty_paths_prepare_the_pipeline(engine):
    assert engine.pipeline([], pipeline_id="wildlife") == []


@pytest.mark.parametrize("directory, declared_id", [("renamed", "wildlife_v2"), ("restated", "restated")])
def test_a_named_pipeline_is_found_under_its_manifest_id_only(core, engine, model_dir, directory, declared_id):
    # The directory's name selects the file; the manifest is registered under
    # its own id, and the request looks up the id it was given.
    folder = os.path.join(model_dir, directory)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(model_dir, "wildlife", "pipeline.toml")) as original:
        text = original.read().replace('id = "wildlife"', f'id = "{declared_id}"')
    with open(os.path.join(folder, "pipeline.toml"), "w") as manifest:
        manifest.write(text)
    if declared_id != directory:
        with pytest.raises(core.QuorvelEngineError) as raised:
            engine.pipeline([DAY_PNG], pipeline_id=directory)
        assert str(raised.value) == f"Pipeline '{directory}' not found"
        return
    results = engine.pipeline([DAY_PNG], pipeline_id=directory)
    assert [r.pipeline_id for r in results] == [declared_id]
