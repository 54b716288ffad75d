/*
 * Loads the startup models into State in two steps that share one arena. Each model goes
 * importModel, then bake, then freeRawModel, using the arena's allocator. loadTreeModels bakes
 * three sizes of each tree file. loadOtherModels bakes the bee and then the kFurtherModels entries
 * in table order. loadModelSet runs the trees first and stops at the first error. After each step
 * succeeds, the arena is reset while keeping startup::kArenaRetainBytes.
 */
#include "world/model_set.h"

#include <string_view>

#include "assets/bake.h"
#include "assets/model_import.h"
#include "game/log.h"
#include "world/on_init.h"

namespace {

constexpr float kTreeGrowth = 1.78f;

constexpr BakeOptions kTreeOptions{64, 1.5f, 1};
constexpr BakeOptions kCreatureOptions{256, 1.0f, 1};
constexpr BakeOptions kMarkerOptions{64, 1.0f, 1};
constexpr BakeOptions kItemOptions{32, 1.0f, 1};
constexpr BakeOptions kChestOptions{128, 1.0f, 1};

struct TreeFile {
    std::string_view path;
    std::string_view names[3];
};

constexpr TreeFile kTreeFiles[3] = {
    {"data/obj/tree0.bin", {"tree0", "tree0big", "tree0bigger"}},
    {"data/obj/tree1.bin", {"tree1", "tree1big", "tree1bigger"}},
    {"data/obj/tree2.bin", {"tree2", "tree2big", "tree2bigger"}},
};

struct ModelFile {
    std::string_view path;
    std::string_view name;
    const BakeOptions* options;
};

// humanoid.bin appears twice, so the same mesh is imported and baked under both "skeleton" and
// "humanoid".
constexpr ModelFile kFurtherModels[11] = {
    {"data/obj/axis.bin", "axis", &kMarkerOptions},
    {"data/obj/net.bin", "net", &kMarkerOptions},
    {"data/obj/arrow.bin", "arrow", &kItemOptions},
    {"data/obj/wood.bin", "wood", &kItemOptions},
    {"data/obj/torch.bin", "torch", &kItemOptions},
    {"data/obj/humanoid.bin", "skeleton", &kCreatureOptions},
    {"data/obj/humanoid.bin", "humanoid", &kCreatureOptions},
    {"data/obj/ball.bin", "ball", &kItemOptions},
    {"data/obj/bow.bin", "bow", &kItemOptions},
    {"data/obj/pants.bin", "pants", &kItemOptions},
    {"data/obj/chest.bin", "chest", &kChestOptions},
};

// The raw model is freed before the bake result is checked, so it is released on both outcomes. An
// import failure returns without freeing because nothing was imported.
Status loadModel(State& s, Allocator a, std::string_view path, std::string_view name, const BakeOptions& options) {
    Result<RawModel> raw = importModel(path, a);
    if (!raw) return std::unexpected(raw.error());
    Result<uint64_t> baked = bake(name, *raw, options, s, a);
    freeRawModel(*raw, a);
    if (!baked) return std::unexpected(baked.error());
    return {};
}

// The base size goes through loadModel, which frees its copy. The file is then imported again so
// the two larger sizes can be scaled in place on a fresh copy.
Status loadTree(State& s, Allocator a, const TreeFile& tree) {
    gameLog.info("| Step 6: Loading tree model: ", tree.names[0], "...\n");
    if (Status st = loadModel(s, a, tree.path, tree.names[0], kTreeOptions); !st) return st;
    Result<RawModel> raw = importModel(tree.path, a);
    if (!raw) return std::unexpected(raw.error());
    for (int grown = 1; grown <= 2; ++grown) {
        // Scaling the same raw model each pass is what makes the second size 1.78² of the base.
        scaleRawModel(*raw, kTreeGrowth);
        if (Result<uint64_t> baked = bake(tree.names[grown], *raw, kTreeOptions, s, a); !baked) {
            freeRawModel(*raw, a);
            return std::unexpected(baked.error());
        }
    }
    freeRawModel(*raw, a);
    return {};
}

}  // namespace

// Every position is multiplied by factor. Colliders with tag 0 are read as capsules, with both
// endpoints and the radius scaled, while colliders with any other tag stay unchanged.
void scaleRawModel(RawModel& raw, float factor) {
    for (size_t i = 0; i < raw.positions.len; ++i) raw.positions[i] = raw.positions[i] * factor;
    for (size_t i = 0; i < raw.colliders.len; ++i) {
        math::collider::Collider& c = raw.colliders[i];
        if (c.tag != 0) continue;
        c.shape.capsule.a = c.shape.capsule.a * factor;
        c.shape.capsule.b = c.shape.capsule.b * factor;
        c.shape.capsule.radius = c.shape.capsule.radius * factor;
    }
}

Status loadTreeModels(State& s, Arena& arena) {
    gameLog.info("| Step 6: Loading tree models...\n");
    for (const TreeFile& tree : kTreeFiles)
        if (Status st = loadTree(s, arena.allocator(), tree); !st) return st;
    // The reset is reached only after all three trees succeed; an early error return skips it.
    arena.resetRetain(startup::kArenaRetainBytes);
    gameLog.info("| Step 6: Tree models loaded\n");
    return {};
}

Status loadOtherModels(State& s, Arena& arena) {
    Allocator a = arena.allocator();
    gameLog.info("| Step 7: Loading bee model...\n");
    if (Status st = loadModel(s, a, "data/obj/bee.bin", "bee", kCreatureOptions); !st) return st;
    gameLog.info("| Step 7: Bee model loaded\n");
    for (const ModelFile& m : kFurtherModels)
        if (Status st = loadModel(s, a, m.path, m.name, *m.options); !st) return st;
    // As with the trees, the reset happens only when every model in this step baked.
    arena.resetRetain(startup::kArenaRetainBytes);
    return {};
}

Status loadModelSet(State& s, Arena& arena) {
    if (Status st = loadTreeModels(s, arena); !st) return st;
    return loadOtherModels(s, arena);
}
