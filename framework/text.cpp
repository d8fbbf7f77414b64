/*
 * Formats and parses numbers in the C locale whatever locale the host set, and copies text into
 * bounded host buffers. Formatting switches the calling thread to the C locale for one scope and
 * back; parsing uses strtod_l with the C locale when one could be made. Every path handles a null
 * locale.
 */
#include "framework/text.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace zol {

namespace {

// Made once; newlocale's result lives for the process.
locale_t cLocale() {
    // Local static initialisation runs once even with threads racing; if newlocale fails, the null
    // result is kept and callers fall back.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Switches the calling thread to the C locale for one scope.
class ScopedCLocale {
public:
    ScopedCLocale() {
        locale_t c = cLocale();
        // uselocale changes only this thread and returns its previous locale, which the destructor
        // puts back; with no C locale nothing is switched or restored.
        previous_ = c ? uselocale(c) : static_cast<locale_t>(nullptr);
    }
    ~ScopedCLocale() {
        if (previous_) uselocale(previous_);
    }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t previous_;
};

}  // namespace

std::string formatFixed(double value, int decimals) {
    char buffer[64];
    {
        ScopedCLocale scope;
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    }
    return buffer;
}

int formatCLocale(char* buffer, size_t size, const char* format, ...) {
    if (buffer == nullptr || size == 0) return 0;
    va_list args;
    va_start(args, format);
    int n;
    {
        ScopedCLocale scope;
        n = std::vsnprintf(buffer, size, format, args);
    }
    va_end(args);
    if (n < 0) buffer[0] = '\0';
    return n;
}

bool parseLeadingNumber(const char* text, double& out) {
    if (!text) return false;
    char* end = nullptr;
    locale_t c = cLocale();
    double v;
    if (c) {
        // strtod_l takes the locale as an argument, so the thread's locale is never changed on
        // this path.
        v = strtod_l(text, &end, c);
    } else {
        ScopedCLocale scope;
        v = std::strtod(text, &end);
    }
    // strtod leaves end at text when no number was read, which is the only failure reported.
    if (end == text) return false;
    out = v;
    return true;
}

void copyText(char* dst, const char* src, size_t maxChars) noexcept {
    if (!dst) return;
    size_t n = 0;
    if (src) {
        while (n < maxChars && src[n] != '\0') {
            dst[n] = src[n];
            ++n;
        }
    }
    // The zero is written at index n, where n can reach maxChars, so dst needs room for maxChars +
    // 1 bytes.
    dst[n] = '\0';
}

}  // namespace zol
