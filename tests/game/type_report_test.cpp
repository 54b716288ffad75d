#include <gtest/gtest.h>

#include <string>

#include "game/type_report.h"
#include "tests/support/log_capture.h"

namespace {

// The report as the records are laid out: name, size, alignment, kind, layout, field count.
constexpr const char* kExpected = R"(info   |+0   | ====================================
info   |+0   | Type: game.create.simdata
info   |+0   | Size: 16646144
info   |+0   | Alignment: 8
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 10
info   |+0   | ====================================
info   |+0   | Type: game.create.activity
info   |+0   | Size: 24
info   |+0   | Alignment: 4
info   |+0   | ====================================
info   |+0   | Type: game.Meta
info   |+0   | Size: 2
info   |+0   | Alignment: 2
info   |+0   | Kind: Struct
info   |+0   | Layout: packed
info   |+0   | Packed backing integer: u16
info   |+0   | Field count: 2
info   |+0   | ====================================
info   |+0   | Type: [3]f32
info   |+0   | Size: 12
info   |+0   | Alignment: 4
info   |+0   | ====================================
info   |+0   | Type: math.quat.Quat
info   |+0   | Size: 16
info   |+0   | Alignment: 4
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 4
info   |+0   | ====================================
info   |+0   | Type: game.Res
info   |+0   | Size: 20
info   |+0   | Alignment: 4
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 7
info   |+0   | ====================================
info   |+0   | Type: game.Agent
info   |+0   | Size: 72
info   |+0   | Alignment: 4
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 13
info   |+0   | ====================================
info   |+0   | Type: Inventory.Inventory
info   |+0   | Size: 20
info   |+0   | Alignment: 2
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 3
info   |+0   | ====================================
info   |+0   | Type: game.ActorRef
info   |+0   | Size: 4
info   |+0   | Alignment: 4
info   |+0   | Kind: Struct
info   |+0   | Layout: packed
info   |+0   | Packed backing integer: u32
info   |+0   | Field count: 2
info   |+0   | ====================================
info   |+0   | Type: mesh.PackPos
info   |+0   | Size: 12
info   |+0   | Alignment: 4
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 1
info   |+0   | ====================================
info   |+0   | Type: mesh.PackedNor
info   |+0   | Size: 12
info   |+0   | Alignment: 4
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 1
info   |+0   | ====================================
info   |+0   | Type: mesh.MeshType
info   |+0   | Size: 1
info   |+0   | Alignment: 1
info   |+0   | ====================================
info   |+0   | Type: math.collider.Collider
info   |+0   | Size: 44
info   |+0   | Alignment: 4
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 2
info   |+0   | ====================================
info   |+0   | Type: model.Model
info   |+0   | Size: 464
info   |+0   | Alignment: 8
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 17
info   |+0   | ====================================
info   |+0   | Type: window.Event
info   |+0   | Size: 12
info   |+0   | Alignment: 4
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 5
info   |+0   | ====================================
info   |+0   | Type: window.WindowBuffer
info   |+0   | Size: 12296
info   |+0   | Alignment: 8
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 2
info   |+0   | ====================================
info   |+0   | Type: map.Map
info   |+0   | Size: 219496448
info   |+0   | Alignment: 4
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 8
info   |+0   | ====================================
info   |+0   | Type: map.Texture(4096,f32)
info   |+0   | Size: 67108864
info   |+0   | Alignment: 4
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 1
info   |+0   | ====================================
info   |+0   | Type: map.Texture(4096,[2]u8)
info   |+0   | Size: 33554432
info   |+0   | Alignment: 1
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 1
info   |+0   | ====================================
info   |+0   | Type: map.Texture(4096,u16)
info   |+0   | Size: 33554432
info   |+0   | Alignment: 2
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 1
info   |+0   | ====================================
info   |+0   | Type: map.Texture(4096,f32)
info   |+0   | Size: 67108864
info   |+0   | Alignment: 4
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 1
info   |+0   | ====================================
info   |+0   | Type: map.Texture(4096,u8)
info   |+0   | Size: 16777216
info   |+0   | Alignment: 1
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 1
info   |+0   | ====================================
info   |+0   | Type: map.Texture(64,f32)
info   |+0   | Size: 16384
info   |+0   | Alignment: 4
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 1
info   |+0   | ====================================
info   |+0   | Type: map.Texture(512,f32)
info   |+0   | Size: 1048576
info   |+0   | Alignment: 4
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 1
info   |+0   | ====================================
info   |+0   | Type: map.Texture(128,map.ChunkMeta)
info   |+0   | Size: 327680
info   |+0   | Alignment: 4
info   |+0   | Kind: Struct
info   |+0   | Layout: extern
info   |+0   | Field count: 1
)";

TEST(TypeReport, MatchesTheGoldenText) {
    LogCapture cap;
    LogCapture::setNow(0);
    gameLog.info("| prime\n");
    cap.clear();
    typeReport();
    EXPECT_EQ(cap.text(), kExpected);
}

}  // namespace
