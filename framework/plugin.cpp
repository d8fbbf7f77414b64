#include "framework/plugin.h"

#include <algorithm>
#include <thread>

#include "framework/numeric.h"
#include "framework/platform.h"

namespace zol {

std::atomic<StateRetryHook> stateRetryHook{nullptr};
std::atomic<ProgramWriteHook> programWriteHook{nullptr};

void waitForStateWriter() {
    if (const StateRetryHook hook = stateRetryHook.load(std::memory_order_relaxed)) hook();
    std::this_thread::yield();
}

Plugin::Plugin() = default;

Plugin::~Plugin() {
    for (std::atomic<float>* cell : valueCells) delete cell;
    valueCells.clear();
}

void Plugin::prepare(double, int32_t) {}
void Plugin::applyPendingState() {}
void Plugin::parameterChanged(int32_t, float) {}
void Plugin::getState(std::vector<uint8_t>&) {}
void Plugin::stateBlockAbsent() {}
void Plugin::suspend() {}
void Plugin::setState(const uint8_t*, size_t) {}
bool Plugin::getParameterText(int32_t, std::string&, float) { return false; }
uint32_t Plugin::stateSequence() const noexcept { return 0; }
float Plugin::savedValue(int32_t index) const noexcept { return value(index); }
void Plugin::programOverwrote(int32_t, float, float) {}

int32_t Plugin::addParameter(const ParamDesc& record) {
    params.push_back(record);
    try {
        valueCells.reserve(params.size());
        valueCells.push_back(new std::atomic<float>(record.toNormalized(record.defaultValue)));
    } catch (...) {
        params.pop_back();  // keep records and cells in step
        throw;
    }
    return static_cast<int32_t>(params.size()) - 1;
}

int32_t Plugin::paramInt(int32_t index) const noexcept {
    return roundToInt<int32_t>(plainValue(index));
}

std::string Plugin::parameterDisplay(int32_t index) {
    const float plain = plainValue(index);
    std::string text;
    if (!getParameterText(index, text, plain)) text = params[static_cast<size_t>(index)].formatValue(plain);
    return text;
}

void Plugin::setParameterPlain(int32_t index, float plain) {
    if (!validParameter(index)) return;
    const ParamDesc& p = params[static_cast<size_t>(index)];
    const float n = unitClamp(p.toNormalized(plain));
    storeValue(index, n);
    parameterChanged(index, p.toPlain(n));
}

void Plugin::addProgram(const char* name, std::vector<float>&& values) {
    programs.push_back(Program{name ? name : "", std::move(values)});
    values.clear();
}

// Control thread (whichever thread the host selects programs on).
void Plugin::setProgram(int32_t index) {
    if (index < 0 || index >= numPrograms()) return;
    // Announced before the first write, and the fence orders the count
    // before every cell store: a save that read a store of this recall also
    // sees it running. A recall being taken (a short section of the
    // applying thread, which never waits) is waited out, so the effect
    // takes a recall whole or not at all.
    programSweeps.fetch_add(1, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (recallTaking.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    // Only this thread ever compares its own identity with the mark, so
    // relaxed order is enough; it is set before currentProgram changes and
    // cleared after the last write.
    const uint64_t me = platform::currentThreadId();
    programRecallThread.store(me, std::memory_order_relaxed);
    currentProgram.store(index, std::memory_order_relaxed);
    const Program& program = programs[static_cast<size_t>(index)];
    const size_t count = std::min(params.size(), program.values.size());
    for (size_t k = 0; k < count; ++k) {
        const ParamDesc& p = params[k];
        const int32_t i = static_cast<int32_t>(k);
        const float n = unitClamp(p.toNormalized(program.values[k]));
        programOverwrote(i, exchangeValue(i, n), n);
        parameterChanged(i, p.toPlain(n));
        if (const ProgramWriteHook hook = programWriteHook.load(std::memory_order_relaxed)) hook(i);
    }
    // A recall begun meanwhile on another thread keeps its own mark.
    uint64_t mine = me;
    programRecallThread.compare_exchange_strong(mine, 0, std::memory_order_relaxed);
    programSweepsDone.fetch_add(1, std::memory_order_release);
    programSweeps.fetch_sub(1, std::memory_order_seq_cst);
    stateDirty.store(1, std::memory_order_release);
}

// Any thread.
bool Plugin::recallingProgram() const noexcept {
    const uint64_t recalling = programRecallThread.load(std::memory_order_relaxed);
    return recalling != 0 && recalling == platform::currentThreadId();
}

// The applying thread. seq_cst on both sides: either this sees the recall
// counted, or the recall sees the flag raised and waits.
Plugin::RecallTaking::RecallTaking(Plugin& plugin) noexcept : plugin_(plugin), taken_(true) {
    plugin_.recallTaking.store(1, std::memory_order_seq_cst);
    if (plugin_.programSweeps.load(std::memory_order_seq_cst) == 0) return;
    plugin_.recallTaking.store(0, std::memory_order_release);
    taken_ = false;
}

Plugin::RecallTaking::~RecallTaking() {
    if (taken_) plugin_.recallTaking.store(0, std::memory_order_release);
}

void Plugin::resume() {
    // Taken by exchange: a rate change that lands while prepare runs clears
    // the flag again and is prepared for on the next block.
    if (!prepared.exchange(true, std::memory_order_acq_rel)) {
        try {
            prepare(sampleRate.load(std::memory_order_relaxed), blockSize.load(std::memory_order_relaxed));
        } catch (...) {
            prepared.store(false, std::memory_order_relaxed);
            throw;
        }
    }
    applyPendingState();
    midiInCount.store(0, std::memory_order_relaxed);
}

intptr_t Plugin::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) const {
    if (!hostCallback || !hostEffect) return 0;
    return hostCallback(hostEffect, opcode, index, value, ptr, opt);
}

}  // namespace zol
