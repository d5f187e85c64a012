// Text on its way to a terminal: what may be shown of a text that came from elsewhere (a
// program's name is whatever its starter chose), how many columns it takes, and how it is cut
// and padded to a column, so that rows line up and never wrap.
#pragma once

#include <string>
#include <string_view>

namespace drux::board {

// The text as it may reach a terminal: every character that prints kept, as UTF-8 where the
// terminal takes it and as "?" where it does not (it takes ASCII then); every control character
// (escape, bell, line feed, the 8-bit controls), every character that turns the direction of
// the text, and every byte that is not UTF-8 replaced by "?". A character cut off at the very
// end (a name cut to fit its slot) is left out.
std::string printable(std::string_view raw, bool utf8);

// Columns that a printable text takes on screen: wide characters (CJK, most emoji) two,
// combining marks and other zero-width characters none, every other character one.
int columnsOf(std::string_view text);

// The longest head of a printable text that takes at most that many columns, cut between
// characters (a combining mark stays with the character before it). A width of 0 or less: all.
std::string cut(std::string_view text, int columns);

// Cut to the columns, then spaces after it to fill them: a column of names.
std::string padRight(std::string_view text, int columns);
// Spaces before it to fill the columns, never cut: a column of numbers (a number wider than
// its column pushes the rest of its row along rather than lose digits).
std::string padLeft(std::string_view text, int columns);

// The text as a JSON string, quotes included: valid UTF-8 kept as it is, quotes, backslashes and
// control characters escaped, and each byte that is not UTF-8 as the escape of the ISO 8859-1
// character of that value (so the output always parses, and a Latin-1 name still reads right).
std::string jsonString(std::string_view raw);

}  // namespace drux::board
