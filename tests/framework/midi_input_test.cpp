// MIDI intake (effProcessEvents) and what the next block hands to process:
// lengths from the status byte, the stable sort, late and negative offsets,
// the 1,024-event limit, and entries a host should not send.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/framework/framework_fixture.h"

namespace zqtest {
namespace midi_input_test {

// The fixture resumes after setup, so every block runs on a resumed effect. block runs one
// in-place block, and seen copies the events the effect received in the last block.
class MidiTest : public TestPluginTest {
protected:
    void SetUp() override {
        TestPluginTest::SetUp();
        host->resume();
    }
    void block(int32_t frames = 256) {
        Stereo s(frames);
        host->processInPlace(s.left, s.right);
    }
    std::vector<zol::MidiEvent> seen() {
        return std::vector<zol::MidiEvent>(fx().lastEvents, fx().lastEvents + fx().lastEventCount);
    }
};

TEST_F(MidiTest, LengthFollowsTheStatusByte) {
    struct Row {
        uint8_t status;
        uint8_t length;
    };
    // 0x80 to 0xBF and 0xE0 to 0xEF give three bytes, and 0xC0 to 0xDF give two. System bytes are
    // as listed, and bytes below 0x80 count as three. Each row's index is used as its offset and
    // its second byte, so both order and data can be checked.
    const Row rows[] = {
        {0x80, 3}, {0x90, 3}, {0xA3, 3}, {0xB0, 3}, {0xBF, 3}, {0xC0, 2}, {0xC5, 2}, {0xD0, 2},
        {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 1}, {0xF1, 2}, {0xF2, 3}, {0xF3, 2}, {0xF4, 1},
        {0xF6, 1}, {0xF8, 1}, {0xFE, 1}, {0xFF, 1}, {0x7F, 3}, {0x40, 3}, {0x00, 3},
    };
    std::vector<vst::VstMidiEvent> events;
    for (size_t i = 0; i < std::size(rows); ++i)
        events.push_back(Host::midiEvent(static_cast<int32_t>(i), rows[i].status, static_cast<uint8_t>(i), 0x7F));
    EXPECT_EQ(host->sendEvents(events), 1);
    block();
    const auto got = seen();
    ASSERT_EQ(got.size(), std::size(rows));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(static_cast<int>(rows[i].status));
        EXPECT_EQ(got[i].length, rows[i].length);
        EXPECT_EQ(got[i].data[0], rows[i].status);
        EXPECT_EQ(got[i].data[1], i);
        EXPECT_EQ(got[i].data[2], 0x7F);
        EXPECT_EQ(got[i].deltaFrames, static_cast<int32_t>(i));
    }
}

TEST_F(MidiTest, EventsAreSortedStablyByOffset) {
    // The two events at offset 3 keep their arrival order, 0x90 before 0x80.
    host->sendEvents({Host::midiEvent(10, 0x90, 1), Host::midiEvent(3, 0x90, 2), Host::midiEvent(3, 0x80, 3)});
    block();
    auto got = seen();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].deltaFrames, 3);
    EXPECT_EQ(got[0].data[0], 0x90);
    EXPECT_EQ(got[1].deltaFrames, 3);
    EXPECT_EQ(got[1].data[0], 0x80);
    EXPECT_EQ(got[2].deltaFrames, 10);

    // Many events with repeated offsets: ordered by offset, ties in arrival order.
    std::vector<vst::VstMidiEvent> many;
    // (i * 37) % 50 gives repeated offsets in a scrambled order. The arrival index is split over
    // data[1] (low seven bits) and data[2] (the rest) so it can be rebuilt below. For example, i =
    // 200 gives offset 0, data[1] 72 and data[2] 1.
    for (int i = 0; i < 300; ++i)
        many.push_back(Host::midiEvent((i * 37) % 50, 0xB0, static_cast<uint8_t>(i & 0x7F), static_cast<uint8_t>(i >> 7)));
    host->sendEvents(many);
    block();
    got = seen();
    ASSERT_EQ(got.size(), 300u);
    for (size_t i = 1; i < got.size(); ++i) {
        const int prevArrival = got[i - 1].data[1] | (got[i - 1].data[2] << 7);
        const int arrival = got[i].data[1] | (got[i].data[2] << 7);
        ASSERT_LE(got[i - 1].deltaFrames, got[i].deltaFrames) << i;
        if (got[i - 1].deltaFrames == got[i].deltaFrames) {
            ASSERT_LT(prevArrival, arrival) << i;
        }
    }
}

// Negative offsets become 0, and offsets at or past the block's 256 frames become 255; an offset
// of 255 stays as it is.
TEST_F(MidiTest, OffsetsOutsideTheBlockAreMovedIntoIt) {
    host->sendEvents({Host::midiEvent(600, 0x90, 1), Host::midiEvent(-5, 0x90, 2), Host::midiEvent(256, 0x90, 3),
                      Host::midiEvent(255, 0x90, 4), Host::midiEvent(std::numeric_limits<int32_t>::min(), 0x90, 5),
                      Host::midiEvent(std::numeric_limits<int32_t>::max(), 0x90, 6)});
    block(256);
    const auto got = seen();
    ASSERT_EQ(got.size(), 6u);
    // Sorted: the two negative ones (now 0) first, in arrival order.
    EXPECT_EQ(got[0].deltaFrames, 0);
    EXPECT_EQ(got[0].data[1], 2);
    EXPECT_EQ(got[1].deltaFrames, 0);
    EXPECT_EQ(got[1].data[1], 5);
    for (size_t i = 2; i < 6; ++i) EXPECT_EQ(got[i].deltaFrames, 255) << i;
}

// Events handed to one block are gone by the next block.
TEST_F(MidiTest, TheListIsEmptiedByTheBlockThatUsedIt) {
    host->sendEvents({Host::midiEvent(1, 0x90, 60, 100)});
    block();
    EXPECT_EQ(fx().lastContext.numEvents, 1);
    block();
    EXPECT_EQ(fx().lastContext.numEvents, 0);
    EXPECT_EQ(fx().lastEventCount, 0);
}

// Two calls before one block join into one list that is sorted as a whole: offsets 2, 5 and 9 give
// the data order 2, 1, 3.
TEST_F(MidiTest, CallsBeforeOneBlockAddUp) {
    host->sendEvents({Host::midiEvent(5, 0x90, 1)});
    host->sendEvents({Host::midiEvent(2, 0x90, 2), Host::midiEvent(9, 0x90, 3)});
    block();
    const auto got = seen();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].data[1], 2);
    EXPECT_EQ(got[1].data[1], 1);
    EXPECT_EQ(got[2].data[1], 3);
}

// Of 1030 events, only the first 1024 are kept, and the last one kept has arrival number 1023.
// Every call still answers 1.
TEST_F(MidiTest, AtMost1024EventsWaitForABlock) {
    std::vector<vst::VstMidiEvent> events;
    for (int i = 0; i < 1030; ++i)
        events.push_back(Host::midiEvent(0, 0xB0, static_cast<uint8_t>(i & 0x7F), static_cast<uint8_t>(i >> 7)));
    EXPECT_EQ(host->sendEvents(events), 1);
    block();
    auto got = seen();
    ASSERT_EQ(got.size(), 1024u);
    EXPECT_EQ(got.back().data[1] | (got.back().data[2] << 7), 1023);

    // Two lists of 600: the first whole, 424 of the second.
    std::vector<vst::VstMidiEvent> a(events.begin(), events.begin() + 600);
    std::vector<vst::VstMidiEvent> b;
    for (int k = 0; k < 600; ++k)
        b.push_back(Host::midiEvent(0, 0x80, static_cast<uint8_t>(k & 0x7F), static_cast<uint8_t>(k >> 7)));
    // 600 events from a plus 424 from b fill the 1024 places, so b's numbers 0 to 423 are kept.
    EXPECT_EQ(host->sendEvents(a), 1);
    EXPECT_EQ(host->sendEvents(b), 1);
    EXPECT_EQ(host->sendEvents({Host::midiEvent(0, 0x90)}), 1);  // nothing left: dropped
    block();
    got = seen();
    ASSERT_EQ(got.size(), 1024u);
    EXPECT_EQ(got[599].data[0], 0xB0);
    EXPECT_EQ(got[599].data[1] | (got[599].data[2] << 7), 599);
    EXPECT_EQ(got[600].data[0], 0x80);
    EXPECT_EQ(got[600].data[1] | (got[600].data[2] << 7), 0);
    EXPECT_EQ(got[1023].data[0], 0x80);
    EXPECT_EQ(got[1023].data[1] | (got[1023].data[2] << 7), 423);
}

// Of the five entries, only the two made by Host::midiEvent with their type unchanged survive: the
// null entry, the sysex entry and the entry of type 2 are skipped. The survivors come out in
// offset order.
TEST_F(MidiTest, NullEntriesAndOtherEventTypesAreSkipped) {
    RawEventList list;
    list.add(Host::midiEvent(1, 0x90, 1));
    list.addNull();
    vst::VstMidiEvent sysex{};
    sysex.type = vst::kVstSysExType;
    sysex.byteSize = static_cast<int32_t>(sizeof sysex);
    sysex.midiData[0] = static_cast<char>(0xF0);
    list.add(sysex);
    vst::VstMidiEvent foreign = Host::midiEvent(3, 0x90, 9);
    foreign.type = 2;
    list.add(foreign);
    list.add(Host::midiEvent(2, 0x80, 2));
    EXPECT_EQ(host->dispatch(vst::effProcessEvents, 0, 0, list.list()), 1);
    block();
    const auto got = seen();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data[1], 1);
    EXPECT_EQ(got[1].data[1], 2);
}

// A count of zero or less, or a null list, answers 1 and adds nothing.
TEST_F(MidiTest, EmptyNegativeAndMissingListsTakeNothing) {
    RawEventList list;
    list.add(Host::midiEvent(1, 0x90, 1));
    list.add(Host::midiEvent(2, 0x90, 2));
    for (int32_t count : {0, -1, -1000, std::numeric_limits<int32_t>::min()})
        EXPECT_EQ(host->dispatch(vst::effProcessEvents, 0, 0, list.list(count)), 1) << count;
    EXPECT_EQ(host->dispatch(vst::effProcessEvents, 0, 0, nullptr), 1);
    block();
    EXPECT_EQ(fx().lastEventCount, 0);
    // Only as many entries as the count says are read.
    EXPECT_EQ(host->dispatch(vst::effProcessEvents, 0, 0, list.list(1)), 1);
    block();
    EXPECT_EQ(fx().lastEventCount, 1);
}

// Resume drops the events still waiting for a block.
TEST_F(MidiTest, ResumeEmptiesTheList) {
    host->sendEvents({Host::midiEvent(1, 0x90, 1), Host::midiEvent(2, 0x90, 2)});
    host->resume();
    block();
    EXPECT_EQ(fx().lastEventCount, 0);
}

}  // namespace midi_input_test
}  // namespace zqtest
