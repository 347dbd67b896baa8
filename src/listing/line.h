// The listing line: one line per listed entry, with the counters it keeps,
// and the columns it shares with the delete echo line.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "listing/entry.h"
#include "listing/state.h"

namespace delvo {

// The five attribute columns of a file: a blank, then R, H, S and A where
// the bit is set, in upper case with /C.
using AttrLetters = std::array<char, 5>;
AttrLetters Do_Attr(const SearchRec& S, bool upper);

// Appends the date and time columns: month/day/year, then the 24-hour time.
void Time_Date(const DateTime& T, std::string& line);

// Builds the listing line of S, found in PathName (already in the chosen
// case), into `line` (its old text dropped, its capacity kept): tag, name,
// size and letters or the directory marker, date, time, `gap` blanks and
// the directory, CR LF.
void FormatListingLine(const Options& opt, const SearchRec& S, const EntryFacts& facts, const std::string& PathName,
                       int gap, std::string& line);

// Builds the listing line in `line` and writes it to Out. Adds 1 to N (and
// to Break while paging), and a file's size to Bytes.
void WriteListingLine(RunState& st, const SearchRec& S, const EntryFacts& facts, const std::string& PathName, int gap,
                      std::string& line);

// The columns both lines are built from.

// Appends `text` right-aligned in `width` characters; a longer text is
// written whole.
void AppendRight(std::string& line, std::string_view text, size_t width);

// Appends the decimal digits of `value`, filled on the left with `fill` to
// `width` characters; a longer number is written whole.
void AppendNumber(std::string& line, int64_t value, size_t width, char fill = ' ');

// Appends the name column: `name` with its control characters as "?", in
// the chosen case, right-aligned in 12 characters (a longer name whole).
void AppendNameColumn(std::string& line, std::string_view name, bool upper);

// Appends the directory column that ends a line: the path with its control
// characters as "?", then CR LF.
void AppendDirectoryColumn(std::string& line, std::string_view PathName);

}  // namespace delvo
