// Softmax scoring of one audio window's logits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorvel/audio/softmax_classes.h"

namespace quorvel::audio {
namespace {

TEST(SoftmaxAudioClassesTest, TiesKeepTheSmallerIndexFirst) {
  const std::vector<std::string> labels{"a", "b", "c"};
  const std::vector<float> logits{1.0f, 1.0f, 0.0f};
  const float e = std::exp(-1.0f);
  const float sum = 1.0f + 1.0f + e;
  EXPECT_EQ(softmax_audio_classes(logits, labels, 5),
            (std::vector<AudioClass>{{0, "a", 1.0f / sum}, {1, "b", 1.0f / sum}, {2, "c", e / sum}}));
}

TEST(SoftmaxAudioClassesTest, KeepsTheTopKAndLabelsOnlyKnownClasses) {
  const std::vector<float> logits{0, 7, 1, 6, 2, 5, 3, 4};
  const std::vector<std::string> labels{"l0", "l1", "l2"};
  const std::vector<AudioClass> classes = softmax_audio_classes(logits, labels, 5);
  std::vector<std::uint32_t> indices;
  for (const AudioClass& audio_class : classes) indices.push_back(audio_class.class_idx);
  EXPECT_EQ(indices, (std::vector<std::uint32_t>{1, 3, 5, 7, 6}));
  EXPECT_EQ(classes[0].label, "l1");
  EXPECT_EQ(classes[1].label, std::nullopt);
}

// A wide model's classes: the kept ones hold room for the top k only (a
// segment's result once held room for every class), ties by the smaller index.
TEST(SoftmaxAudioClassesTest, AWideOutputKeepsRoomForTheTopKOnly) {
  std::vector<float> logits(65536, 0.0f);
  logits[40000] = 1.0f;
  const std::vector<AudioClass> classes = softmax_audio_classes(logits, {}, 5);
  std::vector<std::uint32_t> indices;
  for (const AudioClass& audio_class : classes) indices.push_back(audio_class.class_idx);
  EXPECT_EQ(indices, (std::vector<std::uint32_t>{40000, 0, 1, 2, 3}));
  EXPECT_EQ(classes.capacity(), 5u);
}

}  // namespace
}  // namespace quorvel::audio
