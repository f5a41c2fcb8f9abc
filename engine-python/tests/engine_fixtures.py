"""Fixtures of the tests that use models and images: the generated model
directory and sample images (tests/fixtures/gen_python_models.py)."""
import os
import shutil

import pytest

FIXTURES = os.environ["QUORVEL_FIXTURES_DIR"]
MODELS = os.path.join(FIXTURES, "python_models")
IMAGES = os.path.join(FIXTURES, "python_images")
DAY_PNG = os.path.join(IMAGES, "day.png")
DAY_JPG = os.path.join(IMAGES, "day.jpg")
NIGHT_PNG = os.path.join(IMAGES, "night.png")
NOT_AN_IMAGE = os.path.join(IMAGES, "not_an_image.txt")


@pytest.fixture(scope="module")
def model_dir(tmp_path_factory):
    """A private copy of the generated model directory, free to edit."""
    target = tmp_path_factory.mktemp("engine") / "models"
    shutil.copytree(MODELS, target)
    return str(target)

