/*
 * Converts a parameter record between the normalised 0..1 value the host sees and its plain value,
 * and turns plain values into display text. toPlain and toNormalized choose a mapping by kind, and
 * for continuous records by the log flag and skew; each continuous mapping in toNormalized undoes
 * the one in toPlain. formatValue works on the plain side. makeChoiceParam fills a Choice record
 * whose range runs over the option indices.
 */
#include "framework/param.h"

#include <cmath>

#include "framework/numeric.h"
#include "framework/text.h"

namespace zol {

namespace {

int32_t optionCount(const ParamDesc& p) { return static_cast<int32_t>(p.options.size()); }

// Log mapping needs both bounds positive, because the ratio max/min and its logarithm must exist;
// otherwise the linear or skewed path is used even with the flag set.
bool logMapping(const ParamDesc& p) { return p.logarithmic && p.minValue > 0.0f && p.maxValue > 0.0f; }

}  // namespace

float ParamDesc::toPlain(float normalized) const noexcept {
    const float n = unitClamp(normalized);
    switch (kind) {
        case ParamKind::Integer:
            // Linear, then rounded: min 0, max 10, n 0.34 gives 3.4, which becomes 3.
            return std::round(minValue + n * (maxValue - minValue));
        case ParamKind::Choice: {
            const int32_t c = optionCount(*this);
            if (c < 2) return 0.0f;
            // Spreads the indices evenly over 0..1: with 4 options, n 0.4 gives 1.2, which rounds
            // to index 1.
            int32_t k = roundToInt<int32_t>(n * static_cast<float>(c - 1));
            if (k < 0) k = 0;
            if (k > c - 1) k = c - 1;
            return static_cast<float>(k);
        }
        case ParamKind::Switch:
            return n >= 0.5f ? 1.0f : 0.0f;
        case ParamKind::Continuous:
        default:
            // Equal ratios per step: min 20, max 20000, n 0.5 gives 20 * sqrt(1000), about 632.5.
            if (logMapping(*this)) return minValue * std::pow(maxValue / minValue, n);
            if (skew == 1.0f) return minValue + n * (maxValue - minValue);
            // Skew 2 and n 0.25 give pow(0.25, 0.5) = 0.5, the middle of the range; toNormalized
            // squares 0.5 back to 0.25.
            return minValue + (maxValue - minValue) * std::pow(n, 1.0f / skew);
    }
}

float ParamDesc::toNormalized(float v) const noexcept {
    switch (kind) {
        case ParamKind::Choice: {
            const int32_t c = optionCount(*this);
            if (c < 2) return 0.0f;
            return unitClamp(v / static_cast<float>(c - 1));
        }
        case ParamKind::Switch:
            return v >= 0.5f ? 1.0f : 0.0f;
        default:
            break;
    }
    // An empty range would divide by zero below, so it maps to 0.
    if (maxValue == minValue) return 0.0f;
    // fmin and fmax let a record with min above max still clamp v into its range.
    const float lo = std::fmin(minValue, maxValue);
    const float hi = std::fmax(minValue, maxValue);
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    // Integer ignores skew and the log flag, matching its linear mapping in toPlain.
    if (kind == ParamKind::Integer) return unitClamp((v - minValue) / (maxValue - minValue));
    if (logMapping(*this)) return unitClamp(std::log(v / minValue) / std::log(maxValue / minValue));
    const float t = (v - minValue) / (maxValue - minValue);
    if (skew == 1.0f) return unitClamp(t);
    return unitClamp(std::pow(t, skew));
}

std::string ParamDesc::formatValue(float p) const {
    switch (kind) {
        case ParamKind::Integer:
            return std::to_string(roundToInt<int32_t>(p));
        case ParamKind::Choice: {
            const int32_t c = optionCount(*this);
            // With options present, an index outside the list is clamped to the nearest end rather
            // than read out of bounds.
            if (c == 0) return std::string();
            int32_t k = roundToInt<int32_t>(p);
            if (k < 0) k = 0;
            if (k > c - 1) k = c - 1;
            return options[static_cast<size_t>(k)];
        }
        case ParamKind::Switch:
            return p >= 0.5f ? "On" : "Off";
        case ParamKind::Continuous:
        default: {
            // Example: -0.001 with 2 decimals prints as "-0.00"; after the sign, only '0' and '.'
            // remain, so the sign is dropped and "0.00" is shown.
            std::string text = formatFixed(static_cast<double>(p), decimals);
            // A value that prints as zero never shows a sign.
            if (!text.empty() && text[0] == '-' &&
                text.find_first_not_of("0.", 1) == std::string::npos) {
                text.erase(0, 1);
            }
            return text;
        }
    }
}

ParamDesc makeChoiceParam(const char* id, const char* name, std::vector<std::string>&& options,
                          int32_t defaultIndex) {
    ParamDesc p;
    p.kind = ParamKind::Choice;
    p.id = id ? id : "";
    p.name = name ? name : "";
    p.minValue = 0.0f;
    // Indices run from 0 to size - 1: 3 options give a range of 0..2.
    p.maxValue = options.empty() ? 0.0f : static_cast<float>(options.size() - 1);
    // Stored as a plain index; toNormalized divides it by the last index and clamps the result to
    // 0..1.
    p.defaultValue = static_cast<float>(defaultIndex);
    p.options = std::move(options);
    // A moved-from vector has an unspecified state, so clearing it leaves the caller's vector
    // empty on every library.
    options.clear();
    return p;
}

}  // namespace zol
