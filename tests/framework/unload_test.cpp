// Loading, using and unloading the library repeatedly leaves nothing behind
// (the sanitizer build's leak check fails the test otherwise).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "framework/vst2.h"

namespace unload_test {

intptr_t answerVersion(vst::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == vst::audioMasterVersion ? 2400 : 0;
}

TEST(Unload, RepeatedLoadAndUnloadLeavesNothingBehind) {
    for (int round = 0; round < 3; ++round) {
        void* library = dlopen(ZQ_TEST_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto entry = reinterpret_cast<vst::AEffect* (*)(vst::HostCallback)>(dlsym(library, "VSTPluginMain"));
        ASSERT_NE(entry, nullptr);
        vst::AEffect* effect = entry(answerVersion);
        ASSERT_NE(effect, nullptr);
        float left[64] = {}, right[64] = {};
        float* channels[2] = {left, right};
        effect->dispatcher(effect, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
        effect->processReplacing(effect, channels, channels, 64);
        // An exception thrown and caught inside uses the runtime's pools.
        effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
        EXPECT_EQ(dlclose(library), 0);
    }
}

}  // namespace unload_test
