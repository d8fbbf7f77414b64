// The input analysis on its own record: which bin of the bar a sample's
// energy lands in (worked out by hand, also as the bar start, the bar
// length and the rate move under it), and the two bands' energies against
// the frequency response of their one-pole chains.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>

#include "engine/unit_records.h"

namespace zqtest {
namespace input_analysis_test {

// Where one sample's energy went: bin 0..31, 32 for the overflow, -1 for
// nowhere (each sample adds to one place at most).
int32_t placeOfOneSample(zq::InputAnalysis& a, int64_t clock, int64_t barStart, float samplesPerBar, float rate) {
    const zq::EnergyHistory before = a.energyHistory;
    a.analyseInput(1.0f, 1.0f, clock, barStart, samplesPerBar, rate);
    int32_t place = -1;
    for (int32_t b = 0; b < zq::EnergyHistory::kBins; ++b) {
        if (a.energyHistory.bins[0][0][b] != before.bins[0][0][b]) {
            EXPECT_EQ(place, -1) << "one place per sample";
            EXPECT_GT(a.energyHistory.bins[0][0][b], before.bins[0][0][b]);
            place = b;
        }
    }
    if (a.energyHistory.overflow[0] != before.overflow[0]) {
        EXPECT_EQ(place, -1) << "one place per sample";
        place = zq::EnergyHistory::kBins;
    }
    return place;
}

struct BinCase {
    int64_t clock, barStart;
    float samplesPerBar, rate;
    int32_t place;
};

// Run in this order through one record, so that a bin remembered from the
// case before must give way when the bar start, the bar length or the rate
// moves. The look-ahead is 8 ms: 64 samples at 8 kHz, 128 at 16 kHz; a bar
// of 16000 samples has bins of 500, one of 8000 bins of 250.
constexpr BinCase kBinCases[] = {
    {0, 0, 16000.0f, 8000.0f, 0},          // 0 + 64 = 64
    {435, 0, 16000.0f, 8000.0f, 0},        // 499: the last sample of bin 0
    {436, 0, 16000.0f, 8000.0f, 1},        // 500
    {15935, 0, 16000.0f, 8000.0f, 31},     // 15999
    {15936, 0, 16000.0f, 8000.0f, 32},     // 16000: past the last bin
    {20000, 0, 16000.0f, 8000.0f, 32},     // far past it
    {20000, 16000, 16000.0f, 8000.0f, 8},  // a new bar: 4000 + 64 = 4064, bin 8.13
    {20001, 16000, 8000.0f, 8000.0f, 16},  // the bar halves: 4065 / 250 = 16.26
    {20125, 16000, 8000.0f, 8000.0f, 16},  // 4189 / 250 = 16.76
    {20126, 16000, 8000.0f, 16000.0f, 17}, // twice the rate: (4126 + 128) / 250 = 17.02
    {100, 1000, 16000.0f, 8000.0f, -1},    // before the bar (-836): nowhere
    {100, 0, 16000.0f, 8000.0f, 0},        // 164
};

TEST(InputAnalysis, EachSampleLandsInTheBinOfItsPlaceInTheBar) {
    zq::InputAnalysis a;
    a.prepare(8000.0f);
    for (const BinCase& c : kBinCases)
        EXPECT_EQ(placeOfOneSample(a, c.clock, c.barStart, c.samplesPerBar, c.rate), c.place)
            << "clock " << c.clock << ", bar from " << c.barStart << ", " << c.samplesPerBar << " per bar, rate "
            << c.rate;
}

// Low band: two one-pole low-passes y += c (x - y); mid band: two
// high-passes x - lowpass(x), then two low-passes. Each one-pole is
// c / (1 - (1 - c) z^-1), with c = 1 - exp(-2 pi f / rate).
double bandPowerGain(bool low, double hz, double rate) {
    auto onePole = [&](double cutoff) {
        const double c = 1.0 - std::exp(-2.0 * 3.14159265358979 * cutoff / rate);
        const std::complex<double> z1 = std::polar(1.0, -2.0 * 3.14159265358979 * hz / rate);
        return c / (1.0 - (1.0 - c) * z1);
    };
    std::complex<double> h;
    if (low) {
        h = onePole(100.0) * onePole(100.0);
    } else {
        const std::complex<double> hp = 1.0 - onePole(1500.0);
        h = hp * hp * onePole(5000.0) * onePole(5000.0);
    }
    return std::norm(h);
}

// One second of a sine of amplitude 0.5 on both sides: each band's energy
// is its power gain at that frequency times 0.125 per sample.
TEST(InputAnalysis, TheBandsTakeTheEnergyTheirFiltersPass) {
    constexpr float kRate = 48000.0f;
    for (const double hz : {50.0, 3000.0}) {
        zq::InputAnalysis a;
        a.prepare(kRate);
        for (int64_t n = 0; n < 48000; ++n) {
            const float x = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * hz * static_cast<double>(n) / 48000.0));
            a.analyseInput(x, x, n, 0, 96000.0f, kRate);  // a bar of two seconds holds it all
        }
        double energy[2] = {a.energyHistory.overflow[0], a.energyHistory.overflow[1]};
        for (int band = 0; band < 2; ++band)
            for (float v : a.energyHistory.bins[0][band]) energy[band] += v;
        // The band that passes it within 2 % (the onset aside, which takes
        // little); the other one hears next to nothing (its steady share is
        // below 1e-5, the onset's click is most of what it takes).
        const int passing = hz < 100.0 ? 0 : 1;
        const double expected = bandPowerGain(passing == 0, hz, kRate) * 0.125 * 48000.0;
        EXPECT_NEAR(energy[passing], expected, 0.02 * expected) << hz << " Hz";
        EXPECT_LT(energy[1 - passing], 0.001 * energy[passing]) << hz << " Hz";
    }
}

}  // namespace input_analysis_test
}  // namespace zqtest
