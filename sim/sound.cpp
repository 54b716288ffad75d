#include "sim/sound.h"

#include <string_view>

#include "game/audio_state.h"
#include "game/log.h"
#include "platform/audio/audio.h"

namespace {

constexpr float kEffectMinDistance = 3.0f;
constexpr float kEffectMaxDistance = 60.0f;
constexpr int32_t kLastTexel = 4095;

void release(EffectSlot& slot) {
    slot.in_use = 0;
    audio::soundUninit(slot.sound);
}

// A map texel index from half a world coordinate, in signed arithmetic: off the map and NaN
// clamp to the nearest edge (NaN to 0).
int32_t texelIndex(float half) {
    if (!(half > 0.0f)) return 0;
    if (half >= static_cast<float>(kLastTexel)) return kLastTexel;
    return static_cast<int32_t>(half);
}

}  // namespace

std::optional<uint32_t> playSoundEffect(AudioState* audio, const char* path, EffectParams params) {
    if (audio == nullptr) return std::nullopt;
    AudioState& a = *audio;
    uint32_t i = 0;
    while (i < kEffectSlotCount && a.effects[i].in_use == 1) ++i;
    if (i == kEffectSlotCount) return std::nullopt;

    EffectSlot& slot = a.effects[i];
    slot.in_use = 1;
    if (audio::soundInitFromFile(a.engine, path, 0, &a.group, slot.sound) != audio::Code::ok) {
        slot.in_use = 0;
        if (a.warned_paths.insert(path))
            gameLog.warning("| sound effect cannot be loaded: ", std::string_view(path), "\n");
        return std::nullopt;
    }
    audio::Sound& s = slot.sound;
    audio::soundSetPositioning(s, audio::Positioning::relative);
    audio::soundSetPosition(s, params.position.x, params.position.y, params.position.z);
    audio::soundSetAttenuationModel(s, audio::Attenuation::linear);
    audio::soundSetMinDistance(s, kEffectMinDistance);
    audio::soundSetMaxDistance(s, kEffectMaxDistance);
    audio::soundSetVolume(s, params.volume);
    audio::soundSetPitch(s, params.pitch);
    // A sound that never started never reports its end, so its slot would stay taken for good.
    if (audio::soundStart(s) != audio::Code::ok) {
        release(slot);
        return std::nullopt;
    }
    return i;
}

AmbientMix ambientMix(const map::Map& map, Vec3 camera) {
    const int32_t ix = texelIndex(camera.x * 0.5f);
    const int32_t iz = texelIndex(camera.z * 0.5f);
    const float ground = map.height.at(static_cast<uint64_t>(ix), static_cast<uint64_t>(iz));
    float v = (camera.y - ground) * 0.02f;
    if (v > 1.0f) v = 1.0f;
    if (!(v > 0.0f)) v = 0.0f;  // below the ground, or no height at all: on the ground
    const float w = v * 0.5f;
    return {0.5f - w, w};
}

void soundUpkeep(State& s, float dt_s) {
    if (s.audio == nullptr) return;
    AudioState& a = *s.audio;
    audio::engineUpkeep(a.engine, dt_s);
    const AmbientMix mix = ambientMix(s.map, s.camera_pos);
    audio::soundSetVolume(a.forest.sound, mix.forest);
    audio::soundSetVolume(a.wind.sound, mix.wind);
    for (EffectSlot& slot : a.effects)
        if (audio::soundAtEnd(slot.sound)) release(slot);
}
