/*
 * Turns a scene name into its tile label: it copies at most kMaxChars bytes, drops trailing
 * blanks, asterisks and a take number set off by a blank, applies the fixed renames, then cuts
 * from the end until the summed glyph widths fit kLabelWidthLimit. glyphWidth and labelWidth give
 * those widths, and setText resets the buffer and its length together.
 */
#include "scenes/scene_name.h"

#include <cstdio>
#include <cstring>

namespace zq {

// Lower-case letters share the upper-case widths, and any byte that is not a letter, digit or
// listed mark gets kOtherWidth.
float glyphWidth(unsigned char c) noexcept {
    if (c >= 'A' && c <= 'Z') return glyphWidths[c - 'A'];
    if (c >= 'a' && c <= 'z') return glyphWidths[c - 'a'];
    if (c >= '0' && c <= '9') return kDigitWidth;
    switch (c) {
        case ' ': return kBlankWidth;
        case '!':
        case '.': return kStopWidth;
        case '\'': return kApostropheWidth;
        case '-': return kDashWidth;
        case '/': return kSlashWidth;
        default: return kOtherWidth;
    }
}

float labelWidth(const char* text, int32_t length) noexcept {
    float width = 0.0f;
    for (int32_t i = 0; i < length; ++i) width += glyphWidth(static_cast<unsigned char>(text[i]));
    return width;
}

namespace {

constexpr int32_t kMaxChars = kSceneNameBytes - 1;

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

void trimTrailingBlanks(char* text, int32_t& length) noexcept {
    while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
}

void setText(char* text, int32_t& length, const char* value) noexcept {
    std::memset(text, 0, kSceneNameBytes);
    std::snprintf(text, kSceneNameBytes, "%s", value);
    length = static_cast<int32_t>(std::strlen(text));
}

}  // namespace

void shortenSceneName(const char* source, char out[kSceneNameBytes]) noexcept {
    char text[kSceneNameBytes] = {};
    int32_t length = 0;
    if (source != nullptr)
        while (length < kMaxChars && source[length] != '\0') {
            text[length] = source[length];
            ++length;
        }

    // A trailing run of blanks and asterisks goes.
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '*')) text[--length] = '\0';

    // A take number behind a blank goes with its blank ("HALF TIME 2"), but
    // not digits glued to a word or a text that is only digits.
    int32_t digits = length;
    while (digits > 0 && isDigit(text[digits - 1])) --digits;
    // With "HALF TIME 2" (length 11), digits stops at 10 and text[9] is a blank, so length becomes
    // 9. "A2" and "12" fail the test and are kept.
    if (digits < length && digits >= 2 && text[digits - 1] == ' ') {
        length = digits - 1;
        text[length] = '\0';
        trimTrailingBlanks(text, length);
    } else {
        trimTrailingBlanks(text, length);
    }

    static constexpr const char* kRenames[][2] = {
        {"DUB THROW", "THROW"},
        {"REV SWELL", "SWELL"},
        {"STRETCH END", "SLOW END"},
    };
    for (const auto& rename : kRenames)
        if (std::strcmp(text, rename[0]) == 0) {
            setText(text, length, rename[1]);
            break;
        }

    if (length == 0) setText(text, length, "SCENE");

    // For "HALF TIME" the width is 34.54 + 3.48 + 32.90 = 70.92, which is over 69. The cut lands
    // at the blank at 4, leaving "HALF". With no blank past index 0, one character goes per pass.
    while (length >= 2 && labelWidth(text, length) > kLabelWidthLimit) {
        int32_t blank = -1;
        for (int32_t i = length - 1; i >= 1; --i)
            if (text[i] == ' ') {
                blank = i;
                break;
            }
        const int32_t cut = blank >= 1 ? blank : length - 1;
        // Zeroing from the cut onward keeps every byte past length zero.
        std::memset(text + cut, 0, static_cast<size_t>(kSceneNameBytes - cut));
        length = cut;
        trimTrailingBlanks(text, length);
    }
    // Cutting at a blank can leave nothing ("  " and wide letters): a label
    // is never empty.
    if (length == 0) setText(text, length, "SCENE");

    std::memset(out, 0, kSceneNameBytes);
    std::snprintf(out, kSceneNameBytes, "%s", text);
}

}  // namespace zq
