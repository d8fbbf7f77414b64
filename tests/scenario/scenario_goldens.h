// The scenario hashes per target: output samples and automate calls, as the
// build before the engine's reorganisation gave them (rows printed by the
// scenario test with ZQ_SCENARIO_PRINT=1 on each target). The targets'
// maths libraries round some results differently in the last bit, so a
// target's row may differ from another's.
#pragma once

#include <cstdint>

namespace zqtest {

// One scenario's recorded result: the test finds the row by name in its target's table and
// requires both hashes to equal those of the current run. It fails with the run's hashes printed
// when no row has that name. A row whose name matches no scenario fails EveryRowNamesAScenario.
struct Golden {
    // Compared with the scenario's name by string_view equality in a linear search, so the first
    // row with a given name wins and any later duplicate is never read.
    const char* name;
    // FNV-1a over every output frame, left sample then right, each float's 32-bit pattern fed low
    // byte first, starting from the FNV basis. A dry run's output equals its input, so two dry
    // rows with the same rate, tempo, length and restart share this value, as IdleRestart and
    // LoopPattern do (both 48000 Hz, 0.4 s, restart).
    uint64_t output;
    // FNV-1a over the host's recorded audioMasterAutomate calls in order: per call the index word,
    // the value's float bits, then the block number's low and high 32-bit halves. It starts from
    // the basis, so a run without automate calls leaves the bare basis.
    uint64_t automation;
};

// The default table: goldenOf uses it for any ZQ_ARCH_NAME other than "arm64" and "armhf", not
// only for x86_64 builds. Row order does not matter, since lookup is by name; a new scenario needs
// a row here and in each other table, taken from the ZQ_SCENARIO_PRINT=1 output on that target.
inline constexpr Golden kGoldenX86_64[] = {
    {"Idle", 0xf92ef2286ecb9aedull, 0xee3013204d5ac0aeull},
    {"IdleRestart", 0x8eb665a67539503eull, 0xda45dcd59ae3dff1ull},
    {"StutterPattern", 0xa649001ca7a646bbull, 0xbb3659e90772e249ull},
    {"ReversePattern", 0x934535d42eec40fcull, 0xcd236b00e3ee0cc1ull},
    {"GatePattern", 0xcc66e4d43b5f8d31ull, 0xd7de44f2f828712full},
    {"FilterPattern", 0x60bfe2af5b417d2full, 0xcefe2cad7efac3c2ull},
    {"SpacePattern", 0x157a7774d92e40deull, 0xeb8c1f7b8216d33dull},
    {"CutUpPattern", 0x7429c28740da7ed6ull, 0xcbc1c78f60b2a231ull},
    {"LoopPattern", 0x8eb665a67539503eull, 0xec8298157447fed5ull},
    {"StretchPattern", 0xbbdd215730c61d35ull, 0x7b24840173f95a55ull},
    {"StutterPunch", 0x9dc797927ba8fa32ull, 0x23bbca9b10985299ull},
    {"ReversePunch", 0x68e4912074bedc3eull, 0x7059db7714aefa72ull},
    {"GatePunch", 0x42cdd6da00d72b64ull, 0x1f8c98f7426bc92eull},
    {"FilterPunch", 0x84093323943cbfa8ull, 0xdc4b170847a9ac8dull},
    {"SpacePunch", 0x9560f6d86d9fc4baull, 0x778c1337106d4311ull},
    {"CutUpPunch", 0x662306d618670b0eull, 0xf8f6c613aad6b540ull},
    {"LoopPunch", 0x6cbdfdf53f268798ull, 0x722c2a0c69d9087dull},
    {"StretchPunch", 0x757942c22994558dull, 0x9f60db7c1d4e1ba0ull},
    {"AllPattern", 0x89dfcf94d158dbecull, 0x317f6c2cd04c1582ull},
    {"AllPattern192k", 0x4e07c36c844a5687ull, 0x7a9199095a813690ull},
    {"AllPunch", 0x1a4174e5aea8ce6bull, 0x6fb7e6748fd8be17ull},
    {"AllPunchBlock1", 0xfd2c4a4cd87c506full, 0xc70dda87435038a7ull},
    {"FactorySceneAnchor", 0x0466317548440539ull, 0xe6b3908c7175bd36ull},
    {"FactorySceneSnips", 0x9a5576a8162b491cull, 0x4b8e05f5ceeeeebeull},
    {"ProgramRecall", 0xeba8c99802ab4666ull, 0xde67387a4dbaab42ull},
    {"RandSceneNextBar", 0xc2b1f7983ffd0fc1ull, 0xc310a09543b0709bull},
    {"RandSceneNow192k", 0xf4d3c7c1b66005ebull, 0x9765d661d72342b5ull},
    {"ChunkLoad", 0x7e27ed2925b0a16bull, 0x93c57a05e4ad8b49ull},
    {"Automation", 0xa8ffe75a9489a11bull, 0x50ced2c4fd501af5ull},
    {"AutomationBlock1", 0xe50fc22dfb734173ull, 0xef93e8c91252ec35ull},
};

// Used when ZQ_ARCH_NAME is "arm64". Against the x86_64 table only two output hashes differ,
// AllPunchBlock1 and ProgramRecall; every automation hash is the same, so these differences are in
// samples, not in the automate calls.
inline constexpr Golden kGoldenArm64[] = {
    {"Idle", 0xf92ef2286ecb9aedull, 0xee3013204d5ac0aeull},
    {"IdleRestart", 0x8eb665a67539503eull, 0xda45dcd59ae3dff1ull},
    {"StutterPattern", 0xa649001ca7a646bbull, 0xbb3659e90772e249ull},
    {"ReversePattern", 0x934535d42eec40fcull, 0xcd236b00e3ee0cc1ull},
    {"GatePattern", 0xcc66e4d43b5f8d31ull, 0xd7de44f2f828712full},
    {"FilterPattern", 0x60bfe2af5b417d2full, 0xcefe2cad7efac3c2ull},
    {"SpacePattern", 0x157a7774d92e40deull, 0xeb8c1f7b8216d33dull},
    {"CutUpPattern", 0x7429c28740da7ed6ull, 0xcbc1c78f60b2a231ull},
    {"LoopPattern", 0x8eb665a67539503eull, 0xec8298157447fed5ull},
    {"StretchPattern", 0xbbdd215730c61d35ull, 0x7b24840173f95a55ull},
    {"StutterPunch", 0x9dc797927ba8fa32ull, 0x23bbca9b10985299ull},
    {"ReversePunch", 0x68e4912074bedc3eull, 0x7059db7714aefa72ull},
    {"GatePunch", 0x42cdd6da00d72b64ull, 0x1f8c98f7426bc92eull},
    {"FilterPunch", 0x84093323943cbfa8ull, 0xdc4b170847a9ac8dull},
    {"SpacePunch", 0x9560f6d86d9fc4baull, 0x778c1337106d4311ull},
    {"CutUpPunch", 0x662306d618670b0eull, 0xf8f6c613aad6b540ull},
    {"LoopPunch", 0x6cbdfdf53f268798ull, 0x722c2a0c69d9087dull},
    {"StretchPunch", 0x757942c22994558dull, 0x9f60db7c1d4e1ba0ull},
    {"AllPattern", 0x89dfcf94d158dbecull, 0x317f6c2cd04c1582ull},
    {"AllPattern192k", 0x4e07c36c844a5687ull, 0x7a9199095a813690ull},
    {"AllPunch", 0x1a4174e5aea8ce6bull, 0x6fb7e6748fd8be17ull},
    {"AllPunchBlock1", 0x7efbb42736d71b4full, 0xc70dda87435038a7ull},
    {"FactorySceneAnchor", 0x0466317548440539ull, 0xe6b3908c7175bd36ull},
    {"FactorySceneSnips", 0x9a5576a8162b491cull, 0x4b8e05f5ceeeeebeull},
    {"ProgramRecall", 0x8e31e30ea6ac71ddull, 0xde67387a4dbaab42ull},
    {"RandSceneNextBar", 0xc2b1f7983ffd0fc1ull, 0xc310a09543b0709bull},
    {"RandSceneNow192k", 0xf4d3c7c1b66005ebull, 0x9765d661d72342b5ull},
    {"ChunkLoad", 0x7e27ed2925b0a16bull, 0x93c57a05e4ad8b49ull},
    {"Automation", 0xa8ffe75a9489a11bull, 0x50ced2c4fd501af5ull},
    {"AutomationBlock1", 0xe50fc22dfb734173ull, 0xef93e8c91252ec35ull},
};

// Used when ZQ_ARCH_NAME is "armhf". Its rows match the x86_64 table value for value, but it is
// kept separate so either target can be re-recorded without touching the other.
inline constexpr Golden kGoldenArmhf[] = {
    {"Idle", 0xf92ef2286ecb9aedull, 0xee3013204d5ac0aeull},
    {"IdleRestart", 0x8eb665a67539503eull, 0xda45dcd59ae3dff1ull},
    {"StutterPattern", 0xa649001ca7a646bbull, 0xbb3659e90772e249ull},
    {"ReversePattern", 0x934535d42eec40fcull, 0xcd236b00e3ee0cc1ull},
    {"GatePattern", 0xcc66e4d43b5f8d31ull, 0xd7de44f2f828712full},
    {"FilterPattern", 0x60bfe2af5b417d2full, 0xcefe2cad7efac3c2ull},
    {"SpacePattern", 0x157a7774d92e40deull, 0xeb8c1f7b8216d33dull},
    {"CutUpPattern", 0x7429c28740da7ed6ull, 0xcbc1c78f60b2a231ull},
    {"LoopPattern", 0x8eb665a67539503eull, 0xec8298157447fed5ull},
    {"StretchPattern", 0xbbdd215730c61d35ull, 0x7b24840173f95a55ull},
    {"StutterPunch", 0x9dc797927ba8fa32ull, 0x23bbca9b10985299ull},
    {"ReversePunch", 0x68e4912074bedc3eull, 0x7059db7714aefa72ull},
    {"GatePunch", 0x42cdd6da00d72b64ull, 0x1f8c98f7426bc92eull},
    {"FilterPunch", 0x84093323943cbfa8ull, 0xdc4b170847a9ac8dull},
    {"SpacePunch", 0x9560f6d86d9fc4baull, 0x778c1337106d4311ull},
    {"CutUpPunch", 0x662306d618670b0eull, 0xf8f6c613aad6b540ull},
    {"LoopPunch", 0x6cbdfdf53f268798ull, 0x722c2a0c69d9087dull},
    {"StretchPunch", 0x757942c22994558dull, 0x9f60db7c1d4e1ba0ull},
    {"AllPattern", 0x89dfcf94d158dbecull, 0x317f6c2cd04c1582ull},
    {"AllPattern192k", 0x4e07c36c844a5687ull, 0x7a9199095a813690ull},
    {"AllPunch", 0x1a4174e5aea8ce6bull, 0x6fb7e6748fd8be17ull},
    {"AllPunchBlock1", 0xfd2c4a4cd87c506full, 0xc70dda87435038a7ull},
    {"FactorySceneAnchor", 0x0466317548440539ull, 0xe6b3908c7175bd36ull},
    {"FactorySceneSnips", 0x9a5576a8162b491cull, 0x4b8e05f5ceeeeebeull},
    {"ProgramRecall", 0xeba8c99802ab4666ull, 0xde67387a4dbaab42ull},
    {"RandSceneNextBar", 0xc2b1f7983ffd0fc1ull, 0xc310a09543b0709bull},
    {"RandSceneNow192k", 0xf4d3c7c1b66005ebull, 0x9765d661d72342b5ull},
    {"ChunkLoad", 0x7e27ed2925b0a16bull, 0x93c57a05e4ad8b49ull},
    {"Automation", 0xa8ffe75a9489a11bull, 0x50ced2c4fd501af5ull},
    {"AutomationBlock1", 0xe50fc22dfb734173ull, 0xef93e8c91252ec35ull},
};

}  // namespace zqtest
