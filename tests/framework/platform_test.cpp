// The processor's flush-to-zero control and the thread and clock services.
#include <gtest/gtest.h>

#include <cfenv>
#include <chrono>
#include <cstdint>
#include <thread>

#include "framework/platform.h"

namespace platform_test {

using namespace zol::platform;

// The smallest normal float times 1/1024 is a denormal unless flushed.
float denormalProduct() {
    // volatile makes the product be computed at run time under the current floating-point mode.
    volatile float tiny = 1.17549435e-38f;
    volatile float scale = 1.0f / 1024.0f;
    return tiny * scale;
}

// Each test starts from the default environment, and the saved one is restored afterwards, so a
// flush mode or rounding mode set in one test does not carry into the next.
class FpEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        std::fegetenv(&saved_);
        std::fesetenv(FE_DFL_ENV);
    }
    void TearDown() override { std::fesetenv(&saved_); }

private:
    std::fenv_t saved_{};
};

TEST_F(FpEnvironment, FlushToZeroSwitchesOnAndRestoreSwitchesItOff) {
    // Asserting here stops the test, since every later check assumes flush-to-zero starts off.
    ASSERT_FALSE(flushToZeroEnabled());
    EXPECT_NE(denormalProduct(), 0.0f);
    // The returned state holds the previous settings, which restoreFpState puts back.
    const FpState saved = enableFlushToZero();
    EXPECT_TRUE(flushToZeroEnabled());
    EXPECT_EQ(denormalProduct(), 0.0f);
    restoreFpState(saved);
    EXPECT_FALSE(flushToZeroEnabled());
    EXPECT_NE(denormalProduct(), 0.0f);
}

TEST_F(FpEnvironment, RestoreBringsBackWhateverWasSetBefore) {
    // A rounding mode set before the save shows that restoring keeps the other settings, not just
    // the flush bit.
    std::fesetround(FE_TOWARDZERO);
    const FpState outer = enableFlushToZero();
    {
        ScopedFlushToZero inner;
        EXPECT_TRUE(flushToZeroEnabled());
        EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    }
    // The inner scope saved a state that already had flush-to-zero on.
    EXPECT_TRUE(flushToZeroEnabled());
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    restoreFpState(outer);
    EXPECT_FALSE(flushToZeroEnabled());
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
}

TEST(Platform, ThreadIdentityIsNonZeroAndPerThread) {
    const uint64_t mine = currentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(currentThreadId(), mine);
    uint64_t other = 0;
    // The join completes before other is read, so the write from the second thread is visible.
    std::thread([&] { other = currentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

TEST(Platform, MonotonicClockMovesForward) {
    const int64_t a = monotonicNanos();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int64_t b = monotonicNanos();
    // A 2 ms sleep must show at least 1 ms of elapsed nanoseconds, which leaves slack for timer
    // coarseness.
    EXPECT_GE(b - a, 1000000);
}

}  // namespace platform_test
