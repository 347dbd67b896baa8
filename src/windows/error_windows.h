// Win32 error codes as error numbers of the old system (Windows).
#pragma once

#include <cstdint>

namespace delvo {

// The one place where a Win32 error (GetLastError) becomes an error number.
// `writing` tells a failed write from a read where the code alone does not.
int DosErrorFromWin32(uint32_t err, bool writing);

// Whether a failed write means that nobody reads any more (a pipe whose
// reader went away): the run then ends with 101 and without a report.
bool IsBrokenPipe(uint32_t err);

}  // namespace delvo
