// The frame keeps the sound up to date: the engine advanced by the frame's time, the ambient
// mix of the frame's camera, finished effects given back.
#include <gtest/gtest.h>

#include "game/audio_state.h"
#include "sim/sound.h"
#include "tests/sim/frame/frame_fixture.h"
#include "tests/support/fake_audio_backend.h"
#include "world/create.h"

namespace {

using audio::Op;

TEST(FrameSound, EveryFrameMixesTheLoopsForItsCameraAndFreesEndedEffects) {
    static audio::FakeBackend* fake = new audio::FakeBackend{};
    Result<AudioState*> made = startAudio(fake->backend());
    ASSERT_TRUE(made);
    AudioState& a = **made;
    State& s = frameState();
    s.audio = &a;
    s.map.height.at(600, 700) = 40.0f;
    s.fly_pos = {1201.0f, 55.0f, 1401.0f};
    s.camera_pos = s.fly_pos;
    ASSERT_EQ(playSoundEffect(&a, "src/data/snd/pickup.wav", {{0, 0, 0}, 1.0f, 1.0f}), 0u);
    fake->endOneShots();

    fake->clearCalls();
    ASSERT_TRUE(frameAfter(s, 20000, emptyEvents()));
    const audio::Call* upkeep = fake->find(Op::engineUpkeep);
    ASSERT_NE(upkeep, nullptr);
    EXPECT_FLOAT_EQ(upkeep->value[0], 0.02f);
    // The camera stands 15 units above the ground of texel (600, 700): 0.3 of the way from the
    // forest to the wind, each loop at 0.5 at its end of the way.
    ASSERT_EQ(fake->count(Op::soundSetVolume), 2u);
    EXPECT_EQ(fake->find(Op::soundSetVolume, 0)->object, &a.forest.sound);
    EXPECT_NEAR(fake->find(Op::soundSetVolume, 0)->value[0], 0.35f, 1e-6f);
    EXPECT_EQ(fake->find(Op::soundSetVolume, 1)->object, &a.wind.sound);
    EXPECT_NEAR(fake->find(Op::soundSetVolume, 1)->value[0], 0.15f, 1e-6f);
    EXPECT_EQ(a.effects[0].in_use, 0);
    EXPECT_EQ(fake->count(Op::soundUninit), 1u);
    s.audio = nullptr;
    s.map.height.at(600, 700) = 0.0f;
}

}  // namespace
