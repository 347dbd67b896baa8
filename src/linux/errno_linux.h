// The host's errno as an error number of the old system (Linux).
#pragma once

namespace delvo {

// The one place where errno becomes an error number. `writing` tells a
// failed write (EIO then means a write that cannot be completed) from a read.
int DosErrorFromErrno(int err, bool writing);

}  // namespace delvo
