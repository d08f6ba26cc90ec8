// The one admission check for a name that comes from outside the program (a
// command line, a manifest, a package archive, a state file a user can edit)
// and is about to become an entry of a folder the program manages, such as a
// skill's folder in a skills root.
#pragma once

#include <cstddef>
#include <string_view>

namespace validate {

// Names beginning with this (in any letter case) are the program's own files
// and folders inside the folders it manages: the incomplete-install marker,
// staging and replaced folders, the lock. No outside name may take one.
inline constexpr std::string_view kReservedPrefix = ".plovex-";

// True when `name` may be joined to a managed folder as one entry: a single
// plain path element (not empty, not "." or "..", without "/", "\" or NUL)
// that is not one of the reserved names above. Anything else would reach
// outside the folder, name the folder itself, or collide with (and be swept
// or tripped over as) the program's own files.
bool AdmitEntryName(std::string_view name);

// True for the program's own names (kReservedPrefix, any letter case:
// case-insensitive file systems give ".PLOVEX-x" and ".plovex-x" one entry).
constexpr bool IsReservedEntryName(std::string_view name) {
  if (name.size() < kReservedPrefix.size()) return false;
  for (size_t i = 0; i < kReservedPrefix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kReservedPrefix[i]) return false;
  }
  return true;
}

}  // namespace validate
