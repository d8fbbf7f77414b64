// The slot labels: what the constructor publishes, how the Bank selection and
// store mode change them, and the reader's limits.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "effect/catalogue.h"
#include "framework/platform.h"
#include "scenes/slot_names.h"
#include "tests/effect/effect_fixture.h"
#include "tests/engine/linked_effect.h"
#include "tests/scenes/state_fixture.h"

namespace zqtest {
namespace slot_names_test {

const std::vector<std::string> kBankA = {"LIFT", "DUB ECHO", "SWELL", "SHUFFLE", "REPEAT", "JUGGLE", "REC STOP", "REWIND"};
const std::vector<std::string> kBankE = {"VERB TAIL", "BRAKE", "DROP OUT", "BURST", "RISER", "TUMBLE", "MICRO", "HALF TIME"};

std::vector<std::string> published(const ZQSKARVEN& fx) {
    std::vector<std::string> names;
    for (int32_t k = 0; k < 8; ++k) {
        char text[32];
        std::memset(text, 'x', sizeof text);
        fx.readSlotName(k, text, sizeof text);
        names.emplace_back(text);
    }
    return names;
}

std::vector<std::string> formatted(const ZQSKARVEN& fx) {
    std::vector<std::string> names;
    for (int32_t k = 0; k < 8; ++k) {
        char text[32];
        const int32_t n = fx.formatSlotName(k, text, sizeof text);
        EXPECT_EQ(n, static_cast<int32_t>(std::strlen(text)));
        names.emplace_back(text);
    }
    return names;
}

TEST_F(EffectObjectTest, ConstructionPublishesBankAsLabels) {
    EXPECT_EQ(published(*fx), kBankA);
    for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(fx->slotNameSequence[k].load(), 2u) << k;
}

TEST_F(EffectObjectTest, BankParameterSelectsTheLabelsThatArePublished) {
    fx->setParameterPlain(zq::param::bank, 4.0f);  // E
    EXPECT_EQ(formatted(*fx), kBankE);
    EXPECT_EQ(published(*fx), kBankA);  // not until published
    fx->publishSlotNames();
    EXPECT_EQ(published(*fx), kBankE);
    for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(fx->slotNameSequence[k].load(), 4u);

    // Unchanged labels are not written again.
    fx->publishSlotNames();
    for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(fx->slotNameSequence[k].load(), 4u);

    // An empty user bank shows empty labels.
    fx->setParameterPlain(zq::param::bank, 2.0f);  // C
    fx->publishSlotNames();
    EXPECT_EQ(published(*fx), std::vector<std::string>(8, ""));
}

TEST_F(EffectObjectTest, OnlyTheSlotWaitingForASecondPressAsksToReplace) {
    fx->replaceTarget.store(3);
    EXPECT_EQ(formatted(*fx), kBankA);  // not in store mode
    fx->storeArmed.store(1);
    std::vector<std::string> expected = kBankA;
    expected[3] = "REPLACE?";
    EXPECT_EQ(formatted(*fx), expected);
    fx->publishSlotNames();
    EXPECT_EQ(published(*fx), expected);
    EXPECT_EQ(fx->slotNameSequence[3].load(), 4u);
    EXPECT_EQ(fx->slotNameSequence[2].load(), 2u);
}

TEST_F(EffectObjectTest, LabelsAreCutToElevenCharacters) {
    std::strcpy(fx->sceneBanks[0][5].name, "ABCDEFGHIJK");
    fx->sceneBanks[0][5].name[11] = 'Z';  // no terminator inside the field
    char text[32];
    EXPECT_EQ(fx->formatSlotName(5, text, sizeof text), 11);
    EXPECT_STREQ(text, "ABCDEFGHIJK");
    fx->publishSlotNames();
    fx->readSlotName(5, text, sizeof text);
    EXPECT_STREQ(text, "ABCDEFGHIJK");
}

// The reader writes at most size bytes including its zero, and nothing for
// a null buffer or a size of 0; slots outside 0..7 are clamped.
TEST_F(EffectObjectTest, ReadSlotNameStaysWithinTheCallersBuffer) {
    const struct {
        size_t size;
        const char* text;
    } cases[] = {{1, ""}, {2, "D"}, {5, "DUB "}, {9, "DUB ECHO"}, {12, "DUB ECHO"}};
    for (const auto& c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        fx->readSlotName(1, buffer, c.size);
        EXPECT_STREQ(buffer, c.text) << c.size;
        for (size_t i = c.size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << c.size << " " << i;
    }
    char untouched[4] = {'#', '#', '#', '#'};
    fx->readSlotName(1, untouched, 0);
    EXPECT_EQ(untouched[0], '#');
    fx->readSlotName(1, nullptr, 12);

    char text[16];
    fx->readSlotName(-5, text, sizeof text);
    EXPECT_STREQ(text, "LIFT");
    fx->readSlotName(99, text, sizeof text);
    EXPECT_STREQ(text, "REWIND");

    // formatSlotName keeps to the same limits and still gives the full length.
    char small[4];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(fx->formatSlotName(1, small, 3), 8);
    EXPECT_STREQ(small, "DU");
    EXPECT_EQ(small[3], '#');
    EXPECT_EQ(fx->formatSlotName(1, nullptr, 0), 8);
    EXPECT_EQ(fx->formatSlotName(42, text, sizeof text), 6);  // slot 7
    EXPECT_STREQ(text, "REWIND");
}

// A loaded scene that its used byte marks unused keeps its name in the
// block, but the slot holds no scene: it shows no label, neither as the
// display text of its Scene Name parameter nor in the name and tile
// read-outs, which match those of a slot that never held a scene.
TEST_F(LinkedEffectTest, AnUnusedSlotOfALoadedStateShowsNoLabel) {
    constexpr int32_t kSceneName = 61;  // Scene 1 Name; slots 0 to 5 follow on
    constexpr int32_t kTileName = 264;  // Tile 1 Name, the tile read-out of slot 0; slots 1 to 7 follow on
    prepare(44100.0f, 64);
    block();
    setPlain(zq::param::bank, 1.0f);  // B, saved in the chunk
    BlockSpec s = defaultSpec(fx(), 16, 25);
    s.rows[1].name = "GHOST";  // bank B slot 1: named, used byte 0
    s.rows[2].name = "SHOWN";  // bank B slot 2: named, used byte 1
    s.used[2] = 1;
    ASSERT_EQ(host->setChunk(withEffectBlock(host->getChunk(), buildBlock(s))), 1);
    block();
    ASSERT_EQ(fx().sceneBanks[1][1].used, 0);
    ASSERT_STREQ(fx().sceneBanks[1][1].name, "GHOST");

    EXPECT_EQ(host->paramDisplay(kSceneName + 1), "");
    EXPECT_EQ(host->paramDisplay(kSceneName + 2), "SHOWN");
    char text[16];
    fx().readSlotName(1, text, sizeof text);
    EXPECT_STREQ(text, "");

    // The read-outs follow once the host has taken in the loaded state.
    while (fx().outputHoldOff >= 1) block();
    block();
    EXPECT_EQ(host->getParameter(kSceneName + 1), host->getParameter(kSceneName + 3));  // slot 3: no scene
    EXPECT_NE(host->getParameter(kSceneName + 2), host->getParameter(kSceneName + 3));
    EXPECT_EQ(host->getParameter(kTileName + 1), host->getParameter(kTileName + 3));
}

TEST(SlotNameWords, LabelsPackAsLittleEndianWords) {
    uint32_t words[3];
    zq::packSlotName("LIFT", words);
    EXPECT_EQ(words[0], 0x5446494Cu);  // 'L' 0x4C in the low byte, then 'I' 0x49, 'F' 0x46, 'T' 0x54
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 0u);
    zq::packSlotName("ABCDEFGHIJKLMNOP", words);  // eleven characters at most
    EXPECT_EQ(words[2], 0x004B4A49u);  // 'I' 0x49, 'J' 0x4A, 'K' 0x4B and the terminating 0
    char text[12];
    zq::unpackSlotName(words, text);
    EXPECT_STREQ(text, "ABCDEFGHIJK");
    const uint32_t full[3] = {0x41414141u, 0x41414141u, 0x41414141u};
    zq::unpackSlotName(full, text);
    EXPECT_EQ(text[11], '\0');
    zq::packSlotName(nullptr, words);
    EXPECT_EQ(words[0] | words[1] | words[2], 0u);
}

// The reader's wait, seen from the test: the slot each wait was for, and
// the writer the test holds until a reader starts waiting (null: none).
struct WaitWatch {
    std::atomic<int32_t> waits{0};
    std::atomic<int32_t> slot{-1};
    std::atomic<int64_t> waitBegan{0};  // the clock as the last wait began
    std::latch* letGo = nullptr;    // counted down when a reader starts its wait
    std::latch* written = nullptr;  // waited on before that reader goes on
};
WaitWatch* watch = nullptr;

void onReaderWait(int32_t slot) {
    watch->waitBegan.store(zol::platform::monotonicNanos());
    watch->waits.fetch_add(1);
    watch->slot.store(slot);
    if (watch->letGo == nullptr) return;
    watch->letGo->count_down();
    watch->written->wait();
}

// Sets the reader's wait hook for one test and clears it again.
class WaitHookScope {
public:
    explicit WaitHookScope(WaitWatch& w) {
        watch = &w;
        zq::slotNameWaitHook.store(&onReaderWait);
    }
    ~WaitHookScope() {
        zq::slotNameWaitHook.store(nullptr);
        watch = nullptr;
    }
    WaitHookScope(const WaitHookScope&) = delete;
    WaitHookScope& operator=(const WaitHookScope&) = delete;
};

// A writer stopped inside its window (the counter odd, the first word of a
// new label over the rest of the old) must never be read as a label: the
// reader waits for it a while and then reads the slot as empty; a writer
// that finishes while the reader waits is read whole.
TEST_F(EffectObjectTest, AReaderNeverTakesAHalfWrittenLabel) {
    const int32_t k = 3;  // bank A's "SHUFFLE"
    uint32_t fresh[zq::kSlotNameWords];
    zq::packSlotName("HALFWAY", fresh);
    const uint32_t even = fx->slotNameSequence[k].load();
    ASSERT_EQ(even % 2, 0u);

    // A label that is not being written is read without waiting.
    WaitWatch w;
    WaitHookScope hook(w);
    char text[16];
    fx->readSlotName(k, text, sizeof text);
    EXPECT_STREQ(text, "SHUFFLE");
    EXPECT_EQ(w.waits.load(), 0);

    // Stopped for good: "HALF" over "FLE" would be the torn text.
    fx->slotNameSequence[k].store(even + 1);
    fx->slotNames[k][0].store(fresh[0]);
    // The wait is timed from the moment it begins (the hook) to the return,
    // so that the quick attempts before it, which a loaded machine can
    // stretch, do not count towards its 20 ms.
    std::memset(text, '#', sizeof text);
    fx->readSlotName(k, text, sizeof text);
    const int64_t waited = zol::platform::monotonicNanos() - w.waitBegan.load();
    EXPECT_STREQ(text, "");
    ASSERT_EQ(w.waits.load(), 1);
    EXPECT_GE(waited, 20'000'000) << "gave up before its 20 ms";
    EXPECT_LT(waited, 5'000'000'000) << "went on waiting";
    EXPECT_EQ(w.slot.load(), k);

    // Held until the reader has given up its quick attempts and waits, then
    // let go to finish: the reader gets the whole new label.
    std::latch letGo(1);
    std::latch written(1);
    w.letGo = &letGo;
    w.written = &written;
    std::thread writer([&] {
        letGo.wait();
        for (int32_t i = 1; i < zq::kSlotNameWords; ++i) fx->slotNames[k][i].store(fresh[i]);
        fx->slotNameSequence[k].store(even + 2, std::memory_order_release);
        written.count_down();
    });
    fx->readSlotName(k, text, sizeof text);
    const int32_t waits = w.waits.load();
    if (waits < 2) letGo.count_down();  // a reader that never waited must not leave the writer held
    writer.join();
    EXPECT_STREQ(text, "HALFWAY");
    EXPECT_EQ(waits, 2);
}

}  // namespace slot_names_test
}  // namespace zqtest
