// Reading Samba's and ntfs-3g's DOS attribute stores by directory descriptor
// and name: getxattrat(2) where the kernel has it, else the directory's
// /proc/self/fd link. Neither follows a link at the entry or opens it.
#include "linux/dos_attrib_store_linux.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace delvo {

namespace {

// getxattrat(2) came with Linux 6.13, after this C library; its number is
// the same on every architecture that numbers new calls alike.
#if !defined(SYS_getxattrat) && !(defined(__x86_64__) && defined(__ILP32__)) &&                        \
    (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) ||           \
     defined(__riscv) || defined(__powerpc__) || defined(__s390__) || defined(__loongarch__))
#define SYS_getxattrat 464
#endif

// The kernel's struct xattr_args.
struct XattrArgs {
  alignas(8) uint64_t Value;
  uint32_t Size;
  uint32_t Flags;
};

constexpr unsigned long ProcMagic = 0x9FA0;

thread_local uint64_t readsOnThisThread = 0;

// Whether the kernel has getxattrat: asked once, with an argument size that
// such a kernel refuses (EINVAL) before it looks at anything else. ENOSYS,
// or EPERM from a system call filter that does not know the call, is none.
bool HaveGetxattrat() {
#ifdef SYS_getxattrat
  static const bool have = ::syscall(SYS_getxattrat, AT_FDCWD, "", 0, SambaAttribName, nullptr, 0) < 0 && errno == EINVAL;
  return have;
#else
  return false;
#endif
}

// Whether /proc is the process file system, so that its descriptor links
// lead to the directories they name; asked only when a path through it was
// not found.
bool ProcMounted() {
  struct statfs fs;
  return ::statfs("/proc/self/fd", &fs) == 0 && static_cast<unsigned long>(fs.f_type) == ProcMagic;
}

}  // namespace

StoreBytes ReadStoreAt(int dirFd, const char* name, const char* attrName, StoreAccess access) {
  StoreBytes out;
  if (name != nullptr && (name[0] == 0 || std::strchr(name, '/') != nullptr)) {
    out.Status = StoreStatus::Failed;
    out.Error = EINVAL;
    return out;
  }
  const bool direct = access == StoreAccess::Auto && HaveGetxattrat();
  // "/proc/self/fd/N/" and a name of up to 255 bytes.
  char path[288];
  if (name != nullptr && !direct) {
    const int n = std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", dirFd, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
      out.Status = StoreStatus::Failed;
      out.Error = ENAMETOOLONG;
      return out;
    }
  }
  unsigned char* const buf = out.Bytes.data();
  const size_t size = out.Bytes.size();
  long n;
  do {
    ++readsOnThisThread;
    if (name == nullptr) {
      n = ::fgetxattr(dirFd, attrName, buf, size);
    } else if (direct) {
#ifdef SYS_getxattrat
      XattrArgs args{reinterpret_cast<uintptr_t>(buf), static_cast<uint32_t>(size), 0};
      n = ::syscall(SYS_getxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, attrName, &args, sizeof args);
#else
      n = -1;
      errno = ENOSYS;
#endif
    } else {
      // The directory's link leads to the directory itself, wherever it now
      // is; only the last step, the entry, is looked up by name.
      n = ::lgetxattr(path, attrName, buf, size);
    }
  } while (n < 0 && errno == EINTR);
  if (n >= 0 || errno == ERANGE) {
    out.Status = StoreStatus::Found;
    out.TooLong = n < 0;
    out.Size = n < 0 ? 0 : static_cast<size_t>(n);
    return out;
  }
  const int err = errno;
  if (err == ENODATA) {
    out.Status = StoreStatus::NoStore;
  } else if (err == EOPNOTSUPP) {
    out.Status = StoreStatus::Refused;
  } else if (err == ENOENT && name != nullptr && !direct && !ProcMounted()) {
    out.Status = StoreStatus::Unavailable;
  } else {
    out.Status = StoreStatus::Failed;
    out.Error = err;
  }
  return out;
}

StoreAnswer DosAttribReader::Read(int dirFd, const char* name, uint64_t device) {
  struct Store {
    const char* Name;
    uint8_t Bit;
    StoredAttrib (*Decode)(const unsigned char*, size_t);
  };
  static constexpr Store stores[] = {{SambaAttribName, SambaRefused, DecodeSambaAttrib},
                                     {NtfsAttribName, NtfsRefused, DecodeNtfsAttrib}};
  const uint8_t refused = RefusedOn(device);
  bool damaged = false;
  for (const Store& store : stores) {
    if ((refused & store.Bit) != 0) continue;
    const StoreBytes value = ReadStoreAt(dirFd, name, store.Name, access_);
    switch (value.Status) {
      case StoreStatus::Found: {
        // A damaged store says nothing; the next one may still.
        const StoredAttrib stored = value.TooLong ? StoredAttrib{} : store.Decode(value.Bytes.data(), value.Size);
        if (stored.Understood) return {StoreStatus::Found, stored, 0};
        damaged = true;
        break;
      }
      case StoreStatus::NoStore:
        break;
      case StoreStatus::Refused:
        Refuse(device, store.Bit);
        break;
      case StoreStatus::Failed:
        // Samba's store comes first wherever it is: when it cannot be read,
        // no other may stand in for it.
        return {StoreStatus::Failed, {}, value.Error};
      case StoreStatus::Unavailable:
        return {StoreStatus::Unavailable, {}, 0};
    }
  }
  if (damaged) return {StoreStatus::Found, {}, 0};
  return {};
}

namespace {

size_t SlotOf(uint64_t device, size_t slots) {
  return static_cast<size_t>((device * 0x9E3779B97F4A7C15ull) >> 32) % slots;
}

}  // namespace

uint8_t DosAttribReader::RefusedOn(uint64_t device) const {
  const uint64_t key = device + 1;
  if (key == 0) return 0;
  const size_t start = SlotOf(device, slots_.size());
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& slot = slots_[(start + i) % slots_.size()];
    const uint64_t k = slot.Key.load(std::memory_order_acquire);
    if (k == key) return slot.Refused.load(std::memory_order_relaxed);
    if (k == 0) return 0;
  }
  return 0;
}

void DosAttribReader::Refuse(uint64_t device, uint8_t which) {
  const uint64_t key = device + 1;
  if (key == 0) return;
  const size_t start = SlotOf(device, slots_.size());
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[(start + i) % slots_.size()];
    uint64_t k = slot.Key.load(std::memory_order_acquire);
    if (k == 0 && slot.Key.compare_exchange_strong(k, key, std::memory_order_acq_rel)) k = key;
    if (k == key) {
      slot.Refused.fetch_or(which, std::memory_order_relaxed);
      return;
    }
  }
}

bool KernelHasGetxattrat() { return HaveGetxattrat(); }

uint64_t StoreReadsOnThisThread() { return readsOnThisThread; }

}  // namespace delvo
