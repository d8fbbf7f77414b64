// The scene record and the two fixed maps around it: which parameter each of
// the 96 scene values belongs to, and which parameters form the opening
// state. The builders that fill scene records are members of ZQSKARVEN
// (effect/scene.cpp) because they read its parameter records.
#pragma once

#include <cstdint>

namespace zq {

inline constexpr int32_t kSceneValues = 96;
inline constexpr int32_t kSceneNameBytes = 12;  // at most 11 characters and a zero
inline constexpr int32_t kSceneBanks = 6;       // A to F
inline constexpr int32_t kSlotsPerBank = 8;
inline constexpr int32_t kRandomSceneSlot = 8;  // stands for the random scene in any bank

// One snapshot of the scene parameters, copied by value.
struct Scene {
    float values[kSceneValues] = {};  // normalised, in scene-slot order
    char name[kSceneNameBytes] = {};  // zero-terminated; "" for an unnamed scene
    uint8_t used = 0;                 // the slot holds a scene; readers test bit 0
};
static_assert(sizeof(Scene) == 400, "scene copies are fixed 400-byte records");

// The parameter of each scene slot.
inline constexpr int32_t sceneSlotParam[kSceneValues] = {
    3, 4, 5, 6, 10,                                          // 0-4: chaos, intensity, space, tone, speed
    19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,  // 5-36: stut_on .. length (slot + 14)
    33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
    47, 48, 49, 50,
    69, 70, 71, 72,                                          // 37-40: pitch_on .. pitch_pat (slot + 32)
    75, 76, 77, 78,                                          // 41-44: loop_on .. loop_pat (slot + 34)
    81, 82, 84,                                              // 45-47: space_verb, space_feed, space_duck
    86, 87, 88, 89, 90, 91, 92, 93,                          // 48-55: ramp_len .. vintage_grain (slot + 38)
    134, 135, 136,                                           // 56-58: space_highcut, flange_rate, flange_sweep
    147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158,  // 59-70: chance_stut .. loop_smooth (slot + 88)
    186, 187, 188, 189, 190, 191, 192, 193,                  // 71-86: every1 .. every8, place1 .. place8 (slot + 115)
    194, 195, 196, 197, 198, 199, 200, 201,
    245,                                                     // 87: space_end
    247, 248, 249,                                           // 88-90: str_start, str_rate, str_phase (slot + 159)
    258, 259, 260, 261, 262,                                 // 91-95: cut_move .. cut_fill (slot + 167)
};

// The 16 global settings of the opening state besides the scene parameters.
inline constexpr int32_t kOpenGlobalParams[] = {
    0,    // volume
    1,    // engage
    2,    // mix
    80,   // tape_speed
    85,   // punch_mode
    111,  // bank
    132,  // timing
    133,  // random_roll
    141,  // focus_lock
    142,  // focus_fx
    143,  // latch
    144,  // scene_len
    145,  // scene_start
    146,  // theme
    244,  // meters
    246,  // random_scope
};

// Membership of the opening state: the 96 scene parameters and the 16
// global settings. False for any other index, including out-of-range ones.
constexpr bool isOpenStateParam(int32_t index) {
    for (int32_t p : sceneSlotParam)
        if (p == index) return true;
    for (int32_t p : kOpenGlobalParams)
        if (p == index) return true;
    return false;
}

}  // namespace zq
