// The actor job: held and worn items at the pose's bones, the body with its hurt colour, and
// the collider capsules as wire frames.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "game/kinds.h"
#include "render/pixels.h"
#include "render/render.h"

namespace {
// Wire-frame colour, written straight into the colour buffer without any blending or shading.
constexpr uint16_t kWireColor = 0x001F;
// One depth for every wire pixel, however far away the capsule is: writeIfNearer compares against
// this fixed value, not against the capsule's real distance.
constexpr float kWireDepth = 0.001f;
// Mask for one four-bit slot position in the equip word; the value itself lies past the eight
// slots, so itemKind gives -1 for it.
constexpr uint32_t kNoEquip = 0xF;
// Bone indices in the pose where the light-hand model and the item-hand model are placed.
constexpr uint32_t kLightHandBone = 11;
constexpr uint32_t kItemHandBone = 14;
// sin and cos of the eight ring angles j * 0.125 * 2 * pi (single precision), correctly
// rounded, so that wire frames do not depend on the machine's libm.
constexpr float kRingSin[8] = {0.0f,          0.707106769f, 1.0f,         0.707106769f, -8.74227766e-08f,
                               -0.707106888f, -1.0f,        -0.707106531f};
constexpr float kRingCos[8] = {1.0f,  0.707106769f, -4.37113883e-08f, -0.707106769f,
                               -1.0f, -0.70710665f, 1.19248806e-08f,  0.707107008f};

// The first model whose name begins with `prefix`, or model 0.
const model::Model& modelNamed(const State& s, const char* prefix, size_t len) {
    // A count beyond the array's capacity is clamped, so the scan stays inside models.
    const uint64_t n = s.model_count < kModelCapacity ? s.model_count : kModelCapacity;
    // Only the first len bytes are compared, so "torch" with 5 matches any name that begins with
    // those letters.
    for (uint64_t i = 0; i < n; ++i)
        if (std::memcmp(s.models[i].name, prefix, len) == 0) return s.models[i];
    // With no match, model 0 is returned, even when the count is zero.
    return s.models[0];
}

// Screen position of a projected point, with ok false when the point lies outside the view.
struct WirePoint {
    bool ok;
    float x, y;
};

WirePoint wirePoint(const RenderContext& ctx, Vec3 p) {
    const Vec3 e = p - ctx.camera;
    // t is the depth along the view direction; dividing by it turns the sideways offsets into
    // normalised coordinates, which are -1..1 on screen.
    const float t = dot(ctx.forward, e);
    const float nx = ctx.ndc_scale_x * dot(ctx.right, e) / t;
    const float ny = ctx.ndc_scale_y * dot(ctx.up, e) / t;
    // A point in front of near, past far or off screen fails, and drawSegment then drops the whole
    // segment instead of clipping it.
    const bool ok = t >= ctx.near && t <= ctx.far && std::fabs(nx) <= 1.0f && std::fabs(ny) <= 1.0f;
    // Normalised -1..1 maps to 0..2*center_x, and y is flipped so that a positive ny goes up the
    // screen.
    return {ok, ctx.center_x + ctx.center_x * nx, ctx.center_y - ctx.center_y * ny};
}

void drawSegment(const RenderContext& ctx, Vec3 p0, Vec3 p1) {
    const WirePoint a = wirePoint(ctx, p0), b = wirePoint(ctx, p1);
    if (!a.ok || !b.ok) return;
    const float dx = a.x - b.x, dy = a.y - b.y;
    // One sample per pixel of screen length: a 100-pixel segment has step 0.01 and 100 samples.
    // When both ends fall on one point, the step is infinite and only f = 0 is drawn.
    const float step = 1.0f / std::sqrt(dx * dx + dy * dy);
    const auto w = static_cast<int64_t>(ctx.width), h = static_cast<int64_t>(ctx.height);
    TileHold hold;
    for (float f = 0.0f; f < 1.0f; f += step) {
        const auto px = static_cast<int64_t>(std::trunc(a.x + f * (b.x - a.x)));
        const auto py = static_cast<int64_t>(std::trunc(a.y + f * (b.y - a.y)));
        // Samples that fall outside the buffer are skipped one by one; the rest of the line is
        // still drawn.
        if (px < 0 || px >= w || py < 0 || py >= h) continue;
        writeIfNearer(ctx, hold, static_cast<uint64_t>(px), static_cast<uint64_t>(py), kWireDepth, kWireColor);
    }
}

void drawCapsule(const RenderContext& ctx, Vec3 pos, math::quat::Quat rot, Vec3 a, Vec3 b, float r) {
    const Vec3 wa = math::quat::rotate(rot, a) + pos;
    const Vec3 wb = math::quat::rotate(rot, b) + pos;
    const Vec3 d = normalize(wb - wa);
    // The reference vector is tilted slightly off the y axis, so a capsule standing upright still
    // gets a nonzero cross product; u and v then span the plane across the axis.
    const Vec3 u = normalize(cross(d, {0.0f, 0.99f, 0.01f}));
    const Vec3 v = cross(d, u);
    // The tips lie one radius beyond each end along the axis, and each end cap is drawn as a cone
    // towards them.
    const Vec3 tip0 = wa - d * r;
    const Vec3 tip1 = wb + d * r;
    // Eight ring points, each giving one side line and one line to each tip: 24 segments per
    // capsule.
    for (int j = 0; j < 8; ++j) {
        const Vec3 o = u * (r * kRingSin[j]) + v * (r * kRingCos[j]);
        const Vec3 ra = wa + o, rb = wb + o;
        drawSegment(ctx, ra, rb);
        drawSegment(ctx, ra, tip0);
        drawSegment(ctx, rb, tip1);
    }
}

void drawColliders(const RenderContext& ctx, const State& s, const model::Model& m, Vec3 pos,
                   math::quat::Quat rot) {
    if (!buffersFit(ctx)) return;
    // colliders[0] is the model's first index into the shared collider array; both it and the
    // count are clamped, so first + n never passes kColliderCapacity.
    uint64_t first = m.colliders[0], n = m.collider_count;
    if (first > kColliderCapacity) first = kColliderCapacity;
    if (n > kColliderCapacity - first) n = kColliderCapacity - first;
    for (uint64_t i = first; i < first + n; ++i) {
        const math::collider::Collider& c = s.colliders[i];
        // Only capsules get a wire frame; colliders of any other shape are skipped.
        if (c.tag == math::collider::Collider::kCapsule)
            drawCapsule(ctx, pos, rot, c.shape.capsule.a, c.shape.capsule.b, c.shape.capsule.radius);
    }
}

void drawHeldItems(RenderContext* ctx, const State& s, uint64_t a, Vec3 pos, math::quat::Quat rot,
                   const Skeleton* pose, RenderCounters& counters) {
    // The equip word holds four-bit slot positions: bits 0-3 for the item hand, 4-7 for the light
    // hand and 8-11 for the pants slot.
    const uint32_t equip = s.inv[a].equip;
    auto itemKind = [&](uint32_t position) -> int {
        // Positions of 8 and above, kNoEquip among them, mean that nothing is equipped there.
        if (position >= 8) return -1;
        return kindInfo(s.inv[a].slots[position].kind).id;
    };
    const math::quat::Quat identity{1.0f, 0.0f, 0.0f, 0.0f};
    // A torch in the light hand is drawn at that bone, unrotated.
    if (itemKind((equip >> 4) & kNoEquip) == Torch)
        renderModel(ctx, modelNamed(s, "torch", 5), pose->bones[kLightHandBone].world_pos, identity, nullptr, 0,
                    counters);
    const int hand = itemKind(equip & kNoEquip);
    // A staff also shows the torch model, at the item hand; an arrow shows the bow, turned with
    // the actor.
    if (hand == Staff)
        renderModel(ctx, modelNamed(s, "torch", 5), pose->bones[kItemHandBone].world_pos, identity, nullptr, 0,
                    counters);
    else if (hand == Arrow)
        renderModel(ctx, modelNamed(s, "bow", 3), pose->bones[kItemHandBone].world_pos, rot, nullptr, 0, counters);
    // Pants are drawn with the actor's pose, so they follow the body's bones just as the body
    // does.
    if (itemKind((equip >> 8) & kNoEquip) == Pants)
        renderModel(ctx, modelNamed(s, "pants", 5), pos, rot, pose, 0, counters);
}
}  // namespace

void renderActor(RenderContext* ctx, uint64_t actor) {
    const State& s = *ctx->state;
    if (actor >= kActorCapacity) return;
    const Vec3 pos = s.pos[actor];
    const math::quat::Quat rot = s.rot[actor];
    const uint64_t model_index = s.actor_model[actor];
    if (model_index >= kModelCapacity) return;
    const model::Model& body = s.models[model_index];
    const Skeleton* pose = nullptr;
    // A pose is looked up only when the model has bones and poses exist; without one, the held
    // items are skipped and the body is drawn unposed.
    if (body.bone_count != 0 && ctx->poses.count > 0) pose = ctx->poses.get(actor);
    RenderCounters counters(ctx->state);
    if (pose != nullptr) drawHeldItems(ctx, s, actor, pos, rot, pose, counters);
    const game::Res& res = s.res[actor];
    // Body variant: 0 when not hurt, 1 when hurt with health left, 2 when hurt with no health.
    const uint8_t variant = res.hurt == 0 ? 0 : (res.health != 0 ? 1 : 2);
    const uint8_t kind = s.meta[actor].kind();
    // Kinds that are not marked drawn still get their held items and their colliders.
    if (kindInfo(kind).drawn) renderModel(ctx, body, pos, rot, pose, variant, counters);
    // Counters hold only the items and the body; drawColliders never receives them.
    counters.flush();
    if (s.meta[actor].has(game::Meta::kShowColliders) && body.collider_count != 0)
        drawColliders(*ctx, s, body, pos, rot);
}
