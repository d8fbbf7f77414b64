// The framework's state chunk "ZOLP": every parameter by id with its plain
// and normalised value, then the effect's own block. Little-endian, packed.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/le_bytes.h"
#include "framework/numeric.h"
#include "framework/plugin.h"

namespace zol {

namespace {

constexpr uint8_t kMagic[4] = {'Z', 'O', 'L', 'P'};
constexpr uint32_t kWriteVersion = 2;

}  // namespace

const std::vector<uint8_t>& Plugin::getChunk() {
    // The cells and the effect's block form one save: when the effect
    // changed both while they were read (a loaded state being applied and
    // migrated), both are read again, so no save pairs converted cells with
    // a block that a load would convert once more. A program recall that
    // wrote parameters meanwhile, or still writes them, is waited out the
    // same way: a save holds a program whole or not at all.
    std::vector<uint8_t> extra;
    for (;;) {
        const uint32_t before = stateSequence();
        const uint32_t recalls = programSweepsDone.load(std::memory_order_acquire);
        if ((before & 1u) != 0) {
            waitForStateWriter();
            continue;
        }
        chunkBuffer.clear();
        for (uint8_t b : kMagic) chunkBuffer.push_back(b);
        putU32(chunkBuffer, kWriteVersion);
        putU32(chunkBuffer, static_cast<uint32_t>(params.size()));
        for (size_t i = 0; i < params.size(); ++i) {
            const ParamDesc& p = params[i];
            const size_t n = std::min<size_t>(p.id.size(), 255);
            chunkBuffer.push_back(static_cast<uint8_t>(n));
            chunkBuffer.insert(chunkBuffer.end(), p.id.begin(), p.id.begin() + static_cast<std::ptrdiff_t>(n));
            const float normalized = savedValue(static_cast<int32_t>(i));
            putF32(chunkBuffer, p.toPlain(normalized));
            putF32(chunkBuffer, normalized);
        }
        extra.clear();
        getState(extra);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (stateSequence() == before && programSweeps.load(std::memory_order_relaxed) == 0 &&
            programSweepsDone.load(std::memory_order_relaxed) == recalls)
            break;
        waitForStateWriter();
    }
    putU32(chunkBuffer, static_cast<uint32_t>(extra.size()));
    chunkBuffer.insert(chunkBuffer.end(), extra.begin(), extra.end());
    return chunkBuffer;
}

bool Plugin::setChunk(const uint8_t* data, size_t size) {
    if (!data || size < 12 || std::memcmp(data, kMagic, 4) != 0) return false;
    const uint32_t version = getU32(data + 4);
    const uint32_t count = getU32(data + 8);
    const bool hasNormalized = version >= 2;
    size_t pos = 12;

    for (uint32_t e = 0; e < count; ++e) {
        // Lengths are compared as "remaining bytes" so nothing can wrap,
        // also where size_t is 32 bits.
        if (pos >= size) return false;
        const size_t n = data[pos];
        const size_t need = 1 + n + (hasNormalized ? 8 : 4);
        if (size - pos < 1 + n + 4) return false;
        const uint8_t* id = data + pos + 1;
        const float plain = getF32(data + pos + 1 + n);
        float stored = std::nanf("");
        if (hasNormalized) {
            if (size - pos < need) return false;
            stored = getF32(data + pos + 1 + n + 4);
        }
        pos += need;

        int32_t index = -1;
        for (size_t k = 0; k < params.size(); ++k) {
            const std::string& pid = params[k].id;
            if (pid.size() == n && std::memcmp(pid.data(), id, n) == 0) {
                index = static_cast<int32_t>(k);
                break;
            }
        }
        if (index < 0) continue;

        const ParamDesc& p = params[static_cast<size_t>(index)];
        float chosen;
        const bool storedUsable = std::isfinite(stored) && stored >= 0.0f && stored <= 1.0f &&
                                  std::fabs(p.toPlain(stored) - plain) <= (std::fabs(plain) + 1.0f) * 0.0001f;
        if (storedUsable) {
            chosen = stored;
        } else if (!std::isnan(plain)) {
            chosen = unitClamp(p.toNormalized(plain));
        } else {
            continue;  // nothing usable in this entry
        }
        if (std::isnan(chosen)) continue;
        storeValue(index, chosen);
        parameterChanged(index, p.toPlain(chosen));
    }

    bool handed = false;
    if (size - pos >= 4) {
        const uint32_t length = getU32(data + pos);
        pos += 4;
        if (length != 0 && size - pos >= length) {
            setState(data + pos, length);
            handed = true;
        }
    }
    if (!handed) stateBlockAbsent();

    stateDirty.store(1, std::memory_order_release);
    return true;
}

}  // namespace zol
