#pragma once
// The fixed capacities of the game, each stated once; the State and its records are sized by
// them.
#include <cstdint>

inline constexpr uint64_t kActorCapacity = 131072;
inline constexpr uint64_t kAgentCapacity = 16384;  // slots 0..16383 hold agent kinds
inline constexpr uint64_t kVertexCapacity = 1000000;
inline constexpr uint64_t kMeshCapacity = 500;
inline constexpr uint64_t kModelCapacity = 50;
inline constexpr uint64_t kColliderCapacity = 128;
inline constexpr uint64_t kSkeletonCapacity = 16;
inline constexpr uint64_t kBoneCount = 16;
inline constexpr uint64_t kParticleCapacity = 4096;
inline constexpr uint64_t kLabelCapacity = 1024;
inline constexpr uint64_t kFrameWidth = 640;
inline constexpr uint64_t kFrameHeight = 360;
inline constexpr uint64_t kFramePixels = kFrameWidth * kFrameHeight;
inline constexpr uint64_t kEventKinds = 19;
inline constexpr uint64_t kFontBytes = 131072;
inline constexpr uint64_t kBookSide = 340;
inline constexpr uint64_t kCursorWidth = 8;
inline constexpr uint64_t kCursorHeight = 14;
inline constexpr uint64_t kWorkerCount = 8;
inline constexpr uint64_t kSplatHistogramSize = 100;
inline constexpr uint64_t kWindowEventCapacity = 1024;
inline constexpr uint64_t kBakeActorSlot = kActorCapacity - 1;  // borrowed by the model bake
