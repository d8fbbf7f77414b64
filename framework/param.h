// Parameter records: kinds, the conversions between normalised (0..1) and
// plain values, and the default display text. Records are constant once
// registered, so every function here may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zol {

enum class ParamKind : int32_t {
    Continuous = 0,
    Integer = 1,
    Switch = 2,   // on at a normalised value of 0.5 and above
    Choice = 3,   // plain value is an option index
};

struct ParamDesc {
    ParamKind kind = ParamKind::Continuous;
    std::string id;
    std::string name;
    std::string label;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float defaultValue = 0.0f;
    float skew = 1.0f;
    bool logarithmic = false;
    int32_t decimals = 2;
    bool automatable = true;
    std::vector<std::string> options;

    // Audio-thread safe: no allocation, no locks.
    float toPlain(float normalized) const noexcept;
    float toNormalized(float plain) const noexcept;

    // Control threads only (builds a string).
    std::string formatValue(float plain) const;
};

ParamDesc makeChoiceParam(const char* id, const char* name, std::vector<std::string>&& options,
                          int32_t defaultIndex);

}  // namespace zol
