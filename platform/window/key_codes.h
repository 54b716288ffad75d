/*
 * Maps X key codes to the layer's Key values by lookup: the row list names each known code, a
 * compile-time table spreads those rows over all 256 codes, and keyFromCode reads one entry.
 */
#pragma once
// X key codes (evdev keyboard map: Linux input code + 8) to the layer's key values, so keys
// are known by their position whatever the keyboard layout.
#include <array>
#include <cstdint>

#include "platform/window/window.h"

namespace xwindow {

struct KeyCodeRow {
    uint8_t code;
    Key key;
};

inline constexpr KeyCodeRow kKeyCodeRows[] = {
    {9, KeyEscape},    {10, Key1},     {11, Key2},         {12, Key3},   {13, Key4},      {14, Key5},
    {15, Key6},        {16, Key7},     {17, Key8},         {18, Key9},   {19, Key0},      {22, KeyBackSpace},
    {23, KeyTab},      {24, KeyQ},     {25, KeyW},         {26, KeyE},   {27, KeyR},      {28, KeyT},
    {29, KeyY},        {30, KeyU},     {31, KeyI},         {32, KeyO},   {33, KeyP},      {36, KeyReturn},
    {37, KeyControlL}, {38, KeyA},     {39, KeyS},         {40, KeyD},   {41, KeyF},      {42, KeyG},
    {43, KeyH},        {44, KeyJ},     {45, KeyK},         {46, KeyL},   {50, KeyShiftL}, {52, KeyZ},
    {53, KeyX},        {54, KeyC},     {55, KeyV},         {56, KeyB},   {57, KeyN},      {58, KeyM},
    {62, KeyShiftR},   {65, KeySpace}, {67, KeyF1},        {68, KeyF2},  {69, KeyF3},     {70, KeyF4},
    {71, KeyF5},       {72, KeyF6},    {73, KeyF7},        {74, KeyF8},  {75, KeyF9},     {76, KeyF10},
    {95, KeyF11},      {96, KeyF12},   {105, KeyControlR}, {111, KeyUp}, {113, KeyLeft},  {114, KeyRight},
    {116, KeyDown},
};

// Built at compile time as a 256-entry table indexed by key code; each code not listed stays 0,
// which is KeyNone, and a code listed twice keeps the later row's key.
inline constexpr std::array<uint8_t, 256> kKeyCodeTable = [] {
    std::array<uint8_t, 256> table{};
    for (const KeyCodeRow& row : kKeyCodeRows) table[row.code] = row.key;
    return table;
}();

// Only the low byte of the code is used, so any value stays within the table; for example, code 38
// gives KeyA.
inline uint8_t keyFromCode(unsigned code) { return kKeyCodeTable[code & 0xFF]; }

}  // namespace xwindow
