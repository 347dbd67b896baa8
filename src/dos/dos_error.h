// Error numbers of the old system, and the fatal exit of a failed file operation.
#pragma once

#include <string>
#include <string_view>

namespace delvo {

constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
constexpr int InvalidDrive = 15;
constexpr int InvalidParameter = 87;
constexpr int DiskReadError = 100;
constexpr int DiskWriteError = 101;
constexpr int WriteProtected = 150;
constexpr int OtherError = 162;
constexpr int NoMoreFiles = 18;  // DosError after the last entry

// A short text for an error number, for the one-line report.
std::string DosErrorText(int code);

// Ends the run for a failed file operation: the report names the number,
// which is also the exit code. Never returns.
[[noreturn]] void FailIo(int code);

// The same, with a report that says what failed and why, for example
// "cannot delete t:\src\x.bak: access denied (error 5)". `what` names the
// operation and its object in DOS form; `why` defaults to the text of the
// number.
[[noreturn]] void FailIo(int code, std::string_view what, std::string_view why = {});

}  // namespace delvo
