// Reading the DOS attribute stores of host entries (Linux): Samba's and
// ntfs-3g's extended attributes, by the entry's directory descriptor and
// name, never following a link, never opening the entry, never writing.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "linux/dos_attrib_decode.h"

namespace delvo {

// How a store is reached without a path per entry.
enum class StoreAccess : uint8_t {
  Auto,         // getxattrat(2) where the kernel has it (6.13 on), else ThroughProc
  ThroughProc,  // lgetxattr on /proc/self/fd/DIRFD/NAME: older kernels, and tests of them
};

// What one read of one store found.
enum class StoreStatus : uint8_t {
  Found,        // the entry has the store: its bytes are in the answer
  NoStore,      // the entry has none (ENODATA)
  Refused,      // the file system keeps no such store at all (ENOTSUP)
  Failed,       // it could not be read: Error holds the errno (ENOENT: the entry is gone)
  Unavailable,  // this system gives no way to read one by descriptor (no getxattrat, no /proc)
};

// The raw answer of ReadStoreAt: with Found, the value, unless it is
// longer than any store: Samba reads no more than 256 bytes of its own.
struct StoreBytes {
  StoreStatus Status = StoreStatus::NoStore;
  int Error = 0;
  bool TooLong = false;
  size_t Size = 0;
  std::array<unsigned char, 256> Bytes{};
};

// Reads the extended attribute `attrName` of entry `name` in the open
// directory `dirFd` (name null: of that directory itself, which must be open
// for reading, not O_PATH). A name holding "/", and an empty one, fail with
// EINVAL.
StoreBytes ReadStoreAt(int dirFd, const char* name, const char* attrName, StoreAccess access = StoreAccess::Auto);

// What an entry's stores tell of its DOS attributes.
struct StoreAnswer {
  // Found: `Store` holds what the first store that reads as one says, or,
  // when every store found is damaged, Understood false (the entry keeps the
  // host's letters). NoStore: none here, or none this file system keeps.
  // Failed: `Error` holds the errno (ENOENT: the entry went; EACCES: the
  // caller may not read it). Unavailable: no store can be read by
  // descriptor on this system, for any entry.
  StoreStatus Status = StoreStatus::NoStore;
  StoredAttrib Store;
  int Error = 0;
};

// Reads the DOS attribute stores of entries: Samba's user.DOSATTRIB first
// (it is what Samba's clients see, wherever Samba wrote one), then ntfs-3g's
// system.ntfs_attrib_be. A store that a file system refuses (ENOTSUP) is not
// asked of that file system again: the refusal is the file system's, for
// all its entries, so the question left out changes no answer, whatever
// thread asked first. Safe to share between threads.
class DosAttribReader {
 public:
  explicit DosAttribReader(StoreAccess access = StoreAccess::Auto) : access_(access) {}
  DosAttribReader(const DosAttribReader&) = delete;
  DosAttribReader& operator=(const DosAttribReader&) = delete;

  // The stores of entry `name` in the open directory `dirFd` (null: that
  // directory itself, which must then be open for reading, not O_PATH);
  // `device` is the entry's own device, as its lookup found it (a mount
  // point's is that of the file system mounted there). Changes errno.
  StoreAnswer Read(int dirFd, const char* name, uint64_t device);

 private:
  static constexpr uint8_t SambaRefused = 1;
  static constexpr uint8_t NtfsRefused = 2;
  // The refusals met, by device: a small open-addressed table read without a
  // lock. A run meets few file systems; past the table's size they are asked
  // every time, which costs time, never an answer.
  struct Slot {
    std::atomic<uint64_t> Key{0};  // device + 1; 0: free
    std::atomic<uint8_t> Refused{0};
  };
  uint8_t RefusedOn(uint64_t device) const;
  void Refuse(uint64_t device, uint8_t which);

  StoreAccess access_;
  std::array<Slot, 64> slots_;
};

// Whether this kernel has getxattrat(2), which StoreAccess::Auto then uses.
bool KernelHasGetxattrat();

// For tests: how many store reads (system calls) this thread has made.
uint64_t StoreReadsOnThisThread();

}  // namespace delvo
