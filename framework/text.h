// Locale-independent number text and bounded copies into host buffers.
// Hosts may set any locale (a decimal comma, for one); parameter texts and
// text entry always use the C locale's '.'.
#pragma once

#include <cstddef>
#include <string>

namespace zol {

// "%.*f" in the C locale.
std::string formatFixed(double value, int decimals);

// snprintf in the C locale: at most size - 1 characters and a zero go into
// buffer (nothing when buffer is null or size is 0). Returns what snprintf
// returns. The format must be a literal; texts from elsewhere go in as "%s"
// arguments.
int formatCLocale(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Reads a number from the start of text as strtod does in the C locale
// (leading blanks, sign, decimal or hexadecimal forms, infinity and NaN
// words). False when nothing could be read.
bool parseLeadingNumber(const char* text, double& out);

// Copies at most maxChars characters of src and a terminating zero into dst.
void copyText(char* dst, const char* src, size_t maxChars) noexcept;
inline void copyText(char* dst, const std::string& src, size_t maxChars) noexcept {
    copyText(dst, src.c_str(), maxChars);
}

}  // namespace zol
