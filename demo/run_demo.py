"""The main job from Python: detection, classification, a named pipeline and
embeddings over sample images, then the detections exported as kovabin JSON,
COCO JSON and CSV, their summary, and annotated copies of the images written
to <build folder>/demo-output; then the audio half over a sample recording:
a mel-spectrogram classifier, a raw-waveform classifier, an audio frame
ensemble and an event detector, with the mel classifier's layer images
written beside the annotated photos. The sample models and recordings are
those the build generates (tests/fixtures/gen_demo_samples.py).

    run_demo.py <build folder>
"""
import logging
import os
import sys


def progress(index, total, path):
    print("  [%d/%d] %s" % (index + 1, total, os.path.basename(path)))


def print_exports(core, images, detected):
    """The 'animals' detections in the three export formats, then their summary."""
    items = list(zip(images, detected))
    for export_format in ("kovabin", "coco", "csv"):
        print("export of the 'animals' detections as %s:" % export_format)
        document = core.export_results(items, export_format, model_id="animals")
        print("\n".join("  " + line for line in document.rstrip("\n").split("\n")))
    print("summary of the 'animals' detections:")
    for key, value in core.summarize(detected).items():
        print("  %s: %s" % (key, value))


def print_audio_results(results):
    """Each result, then each segment with its most likely class when the model names its classes."""
    for result in results:
        print("  %r" % result)
        for segment in result.segments:
            top = segment.classes[0] if segment.classes else None
            named = " %r" % top if top is not None and top.label is not None else ""
            print("    %r%s" % (segment, named))


def run_audio(core, engine, recordings, output_dir):
    """The audio calls over `recordings`; the layer images go to output_dir/audio."""
    print("detect_audio with 'birdsong' (mel-spectrogram classifier):")
    birdsong = engine.detect_audio(recordings, "birdsong")
    print_audio_results(birdsong)
    print("detect_audio with 'loudness' (raw-waveform classifier):")
    print_audio_results(engine.detect_audio(recordings, "loudness"))
    print("detect_audio with 'frames' (audio frame ensemble):")
    print_audio_results(engine.detect_audio(recordings, "frames"))

    print("detect_audio_events with 'calls':")
    for result in engine.detect_audio_events(recordings, "calls"):
        print("  %r" % result)
        for event in result.events:
            print("    %r" % event)

    audio_dir = os.path.join(output_dir, "audio")
    print("audio layers of the 'birdsong' results in %s:" % audio_dir)
    core.visualize_audio(engine, list(zip(recordings, birdsong)), output_dir=audio_dir, show_windows=True)
    for name in sorted(os.listdir(audio_dir)):
        print("  audio/%s" % name)


def main(build_dir):
    build_dir = os.path.abspath(build_dir)
    # The engine's own warnings (skipped files, decoder fallbacks) arrive through Python's logging.
    logging.basicConfig(level=logging.WARNING, format="  (%(levelname)s %(name)s: %(message)s)")
    sys.path.insert(0, os.path.join(build_dir, "python"))
    import quorvel_engine._quorvel_engine_core as core

    fixtures = os.path.join(build_dir, "fixtures")
    model_dir = os.path.join(fixtures, "demo_models")
    images = [os.path.join(fixtures, "python_images", name) for name in ("day.png", "day.jpg", "night.png")]
    recordings = [os.path.join(fixtures, "demo_recordings", "dawn.wav")]

    engine = core.PyEngine("auto", model_dir)
    print(engine)
    print("models:")
    for info in engine.list_models():
        print("  %r" % info)

    print("detect with 'animals':")
    detected = engine.detect(images, "animals", progress_callback=progress)
    for result in detected:
        print("  %r" % result)
        for detection in result.detections:
            print("    %r" % detection)

    print("classify with 'species' (top 2):")
    for result in engine.classify(images, "species", top_k=2):
        print("  %r" % result)
        for classification in result.classifications:
            print("    %r" % classification)

    print("pipeline 'wildlife':")
    pipelines = engine.pipeline(images, pipeline_id="wildlife")
    for result in pipelines:
        print("  %r" % result)
        for detection in result.detections:
            print("    %r" % detection)

    output_dir = os.path.join(build_dir, "demo-output")
    print("annotated images in %s:" % output_dir)
    core.visualize(list(zip(images, detected)), output_dir=os.path.join(output_dir, "detect"), show_labels=True)
    core.visualize(list(zip(images, pipelines)), output_dir=os.path.join(output_dir, "pipeline"), show_labels=True)
    for folder in ("detect", "pipeline"):
        for name in sorted(os.listdir(os.path.join(output_dir, folder))):
            print("  %s/%s" % (folder, name))

    print("embed with 'encoder':")
    for path, result in zip(images, engine.embed(images, "encoder")):
        print("  %s: %r" % (os.path.basename(path), result))
        print("    vector %s (%s, metric %s)" % (result.vector.tolist(), result.vector.dtype, result.metric))

    print("day or night:")
    for path in images:
        print("  %s: %s" % (os.path.basename(path), engine.day_night(path)))

    print_exports(core, images, detected)

    run_audio(core, engine, recordings, output_dir)

    # Needs the TensorRT 10 runtime libraries; without them the warm-up is
    # refused and 'animals' keeps running on the CUDA provider.
    print("TensorRT warm-up of 'animals':")
    print("  before: %s" % engine.trt_state("animals"))
    try:
        print("  result: %s" % engine.trt_warmup("animals"))
    except (core.TrtUnsupportedHardware, ValueError) as refused:
        print("  refused: %s" % refused)


if __name__ == "__main__":
    main(sys.argv[1])
