/*
 * Builds a camera's orthonormal basis from a look direction, and assembles a frame's RenderContext
 * by copying the picture, camera, lens and light values it is given. The context starts
 * value-initialised, so the pose map starts empty, and the G-buffer, light grid and light summary
 * start null.
 */
#include "render/context.h"

CameraView cameraLookingAlong(Vec3 position, Vec3 look) {
    const Vec3 forward = normalize(look);
    // Right is forward crossed with world up, so it stays level with the ground; up is then right
    // crossed with forward, completing the basis.
    const Vec3 right = normalize(cross(forward, Vec3{0.0f, 1.0f, 0.0f}));
    return {position, look, forward, right, normalize(cross(right, forward))};
}

RenderContext renderContext(State& s, const PictureTarget& picture, const CameraView& camera, const Lens& lens,
                            const DayLight& light, float time, uint8_t mode) {
    RenderContext ctx{};
    ctx.state = &s;
    ctx.color = picture.color;
    ctx.depth = picture.depth;
    ctx.width = picture.width;
    ctx.height = picture.height;
    ctx.stride = picture.stride;
    // The context has no bake target or light data yet; a caller must set these before any reader
    // needs them.
    ctx.gbuffer = nullptr;
    ctx.lights = nullptr;
    ctx.light_summary = nullptr;
    ctx.tag = 0;
    ctx.time = time;
    ctx.camera = camera.position;
    ctx.look = camera.look;
    ctx.sun = light.sun;
    ctx.near = lens.near;
    ctx.far = lens.far;
    ctx.lod_scale = lens.lod_scale;
    ctx.width_f = static_cast<float>(picture.width);
    ctx.height_f = static_cast<float>(picture.height);
    // The picture centre in pixels; for example, 640 x 360 gives 320, 180.
    ctx.center_x = ctx.width_f / 2.0f;
    ctx.center_y = ctx.height_f / 2.0f;
    ctx.forward = camera.forward;
    ctx.right = camera.right;
    ctx.up = camera.up;
    ctx.ndc_scale_x = lens.ndc_scale_x;
    ctx.ndc_scale_y = lens.ndc_scale_y;
    ctx.tan_half_x = lens.tan_half_x;
    ctx.tan_half_y = lens.tan_half_y;
    ctx.focal_x = lens.focal_x;
    ctx.focal_y = lens.focal_y;
    ctx.sky = light.sky;
    ctx.ground = light.ground;
    ctx.mode = mode;
    return ctx;
}
