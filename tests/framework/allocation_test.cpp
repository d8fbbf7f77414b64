// The audio path allocates nothing: counted through the test host's
// allocator hooks, which the dlopened plug-in's operator new reaches too.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/framework/framework_fixture.h"

namespace zqtest {
namespace allocation_test {

class AllocationTest : public TestPluginTest {
protected:
    void SetUp() override {
        if (!allocations::available()) GTEST_SKIP() << "allocation counting is off in sanitizer builds";
        TestPluginTest::SetUp();
    }
};

TEST_F(AllocationTest, TheCounterSeesThePlugInsAllocations) {
    // Guards against a counter that counts nothing: the first chunk grows
    // the plug-in's chunk buffer with its own operator new.
    void* data = nullptr;
    allocations::start();
    const intptr_t length = host->dispatch(vst::effGetChunk, 0, 0, &data);
    const long counted = allocations::stop();
    EXPECT_GT(length, 0);
    EXPECT_GT(counted, 0);

    void* (*volatile allocate)(size_t) = &std::malloc;
    allocations::start();
    void* p = allocate(32);
    {
        allocations::ScopedPause pause;
        void* q = allocate(32);
        std::free(q);
    }
    EXPECT_EQ(allocations::stop(), 1);
    std::free(p);
}

TEST_F(AllocationTest, ProcessingAllocatesNothing) {
    host->setSampleRate(48000.0f);
    host->setBlockSize(256);
    host->resume();
    Transport& t = host->transport();
    t.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstBarsValid |
              vst::kVstTimeSigValid;
    t.sampleRate = 48000.0;
    t.advance = true;

    RawEventList events;
    for (int i = 0; i < 40; ++i) events.add(Host::midiEvent((i * 13) % 300, 0x90, static_cast<uint8_t>(i), 100));
    vst::VstEvents* list = events.list();
    const std::vector<uint8_t> chunk = host->getChunk();
    fx().sendsMidi = true;
    fx().midiToSend = 4;

    Stereo in(1024), out(1024), io(1024);
    in.ramp(0.25f);
    const int32_t sizes[] = {256, 256, 17, 1, 256, 512, 1024, 100};

    // Warm-up: the first block prepares and may fill lazily made storage.
    host->dispatch(vst::effProcessEvents, 0, 0, list);
    host->process(in.ptrs, out.ptrs, 256);
    host->clearMidiReceived();

    allocations::start();
    for (int i = 0; i < 2000; ++i) {
        const int32_t frames = sizes[i % 8];
        if (i % 3 == 0) host->dispatch(vst::effProcessEvents, 0, 0, list);
        if (i % 200 == 100) {
            // A state load between blocks: its hand-over runs in the next block.
            allocations::ScopedPause pause;
            host->setChunk(chunk);
            host->clearMidiReceived();
        }
        if (i % 2)
            host->process(in.ptrs, out.ptrs, frames);
        else
            host->process(io.ptrs, io.ptrs, frames);
    }
    const long counted = allocations::stop();
    EXPECT_EQ(counted, 0);
    EXPECT_EQ(fx().processCount, 2001);
}

}  // namespace allocation_test
}  // namespace zqtest
