// DOS attributes that a file system keeps for Windows clients, decoded from
// the bytes of their store; no system calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace delvo {

// The name of Samba's store of an entry's DOS attributes.
inline constexpr const char* SambaAttribName = "user.DOSATTRIB";
// The name under which ntfs-3g shows an NTFS entry's attribute word.
inline constexpr const char* NtfsAttribName = "system.ntfs_attrib_be";

// What a store says of an entry.
struct StoredAttrib {
  bool Understood = false;  // false: no store, or one that reads as no known form
  uint8_t Attr = 0;         // ReadOnly, Hidden, SysFile, Archive as stored; nothing else
};

// A value of user.DOSATTRIB in any form Samba writes: the "0x.." hex text
// (with or without its NUL), or the binary forms of versions 1 to 5 (each
// after its hex text, empty from version 4 on). A short value, an unknown
// version, a version whose valid-flags say the attribute word is not valid,
// and anything else answer Understood false.
StoredAttrib DecodeSambaAttrib(const unsigned char* value, size_t size);

// A value of system.ntfs_attrib_be: the attribute word, 4 bytes, big end first.
StoredAttrib DecodeNtfsAttrib(const unsigned char* value, size_t size);

// What the host itself tells of an entry.
struct HostEntryFacts {
  bool IsDirectory = false;    // from the file type (a symbolic link is none)
  bool OwnerCanWrite = false;  // the owner write permission bit
  bool DotName = false;        // the name starts with "." and is not "." or ".."
};

// The attribute byte of a host entry. Without an understood store: Directory
// or Archive by the file type, ReadOnly for a clear owner write bit, Hidden
// for a dot name. With one: ReadOnly, Hidden, SysFile and Archive as stored,
// ReadOnly also for a clear owner write bit, Hidden also for a dot name, and
// Directory from the file type alone.
uint8_t HostAttr(const HostEntryFacts& entry, const StoredAttrib& store);

}  // namespace delvo
