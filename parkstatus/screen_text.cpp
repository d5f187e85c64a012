/*
 * Turns text of unknown content into what a terminal or a JSON reader can take, and measures, cuts
 * and pads it by screen columns rather than bytes. Both the cleaning and the measuring walk the
 * bytes through one UTF-8 decoder, and sorted range tables then class the code point it finds.
 * Text goes through printable() first and is measured afterwards: the column functions give a
 * control character one column like a letter, so their sums hold only for cleaned text. Nothing is
 * kept between calls.
 */
#include "screen_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace drux::board {
namespace {

// One character of a UTF-8 text: its code point and its length in bytes. A length of 0: not
// UTF-8 here (a stray byte, an overlong or surrogate form, a code point beyond U+10FFFF); cut
// set: a character that the end of the text cuts off.
struct Decoded {
    char32_t codePoint = 0;
    std::size_t length = 0;
    bool cut = false;
};

// The caller must pass a position inside the text, as the lead byte is read unchecked. Each
// following byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC, with length 3.
Decoded decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t codePoint = 0;
    char32_t lowest = 0;  // below it the form is overlong
    // C0 and C1 are left out because they could only begin overlong forms; bytes 80 to BF, which
    // only continue a character, fall through to the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1FU, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0FU, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07U, lowest = 0x10000;
    } else {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // Reached only when the bytes so far were proper continuations: E2 82 at the end is cut,
        // while E2 41 is plainly invalid. The length stays 0, so a caller that tests only the
        // length treats both alike.
        if (at + i >= text.size()) return {0, 0, true};
        if ((byte(at + i) & 0xC0) != 0x80) return {};
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3FU);
    }
    // The lead byte alone cannot rule these out: E0 80 80 gives 0, below 0x800; ED A0 80 gives the
    // surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return {};
    return {codePoint, length};
}

// The reverse of decode(), with no check of its own, so it must be given a valid code point. For
// example 0xE9 becomes C3 A9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Both ends belong to the range.
struct Range {
    char32_t first, last;
};

// A binary search, so a table must be in ascending order without overlaps. The search finds the
// first range that starts after the character; only the one before it can hold it. With the
// controls, 0x85 stops at 0x061C and is found in 0x7F to 0x9F.
bool inRanges(char32_t c, const Range* begin, const Range* end) {
    const Range* at = std::upper_bound(begin, end, c, [](char32_t value, const Range& r) { return value < r.first; });
    // A character below the first range has no range before it, and stepping back would leave the
    // table.
    return at != begin && c <= std::prev(at)->last;
}

// Characters that a terminal must not be given as they are: the C0 and C1 controls and DEL, and
// the marks and embeddings that turn the direction of what follows them.
constexpr Range controls[] = {{0x00, 0x1F},     {0x7F, 0x9F},     {0x061C, 0x061C},
                              {0x200E, 0x200F}, {0x2028, 0x202E}, {0x2066, 0x2069}};

// Zero width: the combining marks of the common scripts, the zero-width spaces and joiners,
// the variation selectors.
constexpr Range zeroWidth[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},   {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7},   {0x0610, 0x061A},   {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
    {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x0711, 0x0711},   {0x0730, 0x074A},   {0x07A6, 0x07B0}, {0x07EB, 0x07F3},
    {0x0900, 0x0902},   {0x093A, 0x093A},   {0x093C, 0x093C},   {0x0941, 0x0948},   {0x094D, 0x094D}, {0x0951, 0x0957},
    {0x0962, 0x0963},   {0x0981, 0x0981},   {0x09BC, 0x09BC},   {0x09C1, 0x09C4},   {0x09CD, 0x09CD}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x200B, 0x200D}, {0x2060, 0x2064},
    {0x20D0, 0x20FF},   {0x302A, 0x302D},   {0x3099, 0x309A},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    {0x1F3FB, 0x1F3FF}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// Two columns: the East Asian wide and full-width characters, and the emoji shown wide.
constexpr Range wide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x3029},   {0x302E, 0x303E},   {0x3041, 0x3098},   {0x309B, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251},
    {0x1F260, 0x1F265}, {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
    {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F3FA},
    {0x1F400, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F},
    {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC},
    {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Takes the table's length from its type, so a table can grow without a count to keep in step.
template <std::size_t N>
bool in(char32_t c, const Range (&ranges)[N]) {
    return inRanges(c, ranges, ranges + N);
}

int columnsOfCharacter(char32_t c) {
    // Asked first, so zero width would win if a character were ever put in both tables.
    if (in(c, zeroWidth)) return 0;
    return in(c, wide) ? 2 : 1;
}

// Every character of a printable text, in turn, with the columns it takes.
template <typename Visit>
void forEachCharacter(std::string_view text, Visit visit) {
    for (std::size_t at = 0; at < text.size();) {
        Decoded d = decode(text, at);
        // Length 1 keeps the walk moving. A character cut off at the end also lands here and
        // counts one column per byte, whereas printable() drops it.
        if (d.length == 0) d = {U'?', 1};  // not printable text; counted as the "?" it would be
        // The visitor ends the walk by returning false.
        if (!visit(at, d.length, columnsOfCharacter(d.codePoint))) return;
        at += d.length;
    }
}

}  // namespace

std::string printable(std::string_view raw, bool utf8) {
    std::string out;
    for (std::size_t at = 0; at < raw.size();) {
        const Decoded d = decode(raw, at);
        // Must come before the length test, since a cut character has length 0 too and would
        // become a "?" per byte.
        if (d.cut) break;
        if (d.length == 0) {
            out += '?';
            // Only one byte is skipped, so a good character right after a bad byte survives: E2 41
            // gives "?A".
            ++at;
            continue;
        }
        // One "?" per character, not per byte. Without UTF-8 even a combining mark becomes a "?"
        // and takes a column, so widths must be measured on the result.
        if (in(d.codePoint, controls) || (!utf8 && d.codePoint >= 0x80)) {
            out += '?';
        } else {
            appendUtf8(out, d.codePoint);
        }
        at += d.length;
    }
    return out;
}

int columnsOf(std::string_view text) {
    int columns = 0;
    forEachCharacter(text, [&](std::size_t, std::size_t, int width) {
        columns += width;
        return true;
    });
    return columns;
}

std::string cut(std::string_view text, int columns) {
    if (columns <= 0) return std::string(text);
    std::size_t end = 0;
    int used = 0;
    forEachCharacter(text, [&](std::size_t at, std::size_t length, int width) {
        // A wide character is not split: two of them cut to 3 columns leave one, 2 columns wide. A
        // combining mark after a full width still fits, as it adds 0.
        if (used + width > columns) return false;
        used += width;
        end = at + length;
        return true;
    });
    return std::string(text.substr(0, end));
}

std::string padRight(std::string_view text, int columns) {
    std::string out = cut(text, columns);
    // Measured after the cut, which may fall a column short of the width; the space makes up for
    // it. The lower bound of 0 keeps a negative difference from becoming a huge size.
    out.append(static_cast<std::size_t>(std::max(0, columns - columnsOf(out))), ' ');
    return out;
}

std::string padLeft(std::string_view text, int columns) {
    return std::string(static_cast<std::size_t>(std::max(0, columns - columnsOf(text))), ' ') + std::string(text);
}

std::string jsonString(std::string_view raw) {
    std::string out = "\"";
    const auto escape = [&](unsigned value) {
        // Room for the backslash, the "u", four digits and the terminator; the values passed are
        // at most 0xFF.
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", value);
        out += escaped;
    };
    for (std::size_t at = 0; at < raw.size();) {
        const Decoded d = decode(raw, at);
        if (d.length == 0) {
            escape(static_cast<unsigned char>(raw[at]));  // not UTF-8: the byte as ISO 8859-1
            ++at;
            continue;
        }
        if (d.codePoint == '"' || d.codePoint == '\\') {
            out += '\\';
            out += static_cast<char>(d.codePoint);
        } else if (d.codePoint < 0x20 || (d.codePoint >= 0x7F && d.codePoint <= 0x9F)) {
            escape(static_cast<unsigned>(d.codePoint));
        } else {
            // Copied as the original bytes, so direction marks, which printable() replaces, stay
            // in the JSON.
            out.append(raw.substr(at, d.length));
        }
        at += d.length;
    }
    return out + "\"";
}

}  // namespace drux::board
