// Security descriptors written as SDDL, read into the SecurityDescription
// that the folder decisions judge (installer/folder_rights.hpp), and the
// descriptor Windows gives a folder made inside another: for tests that judge
// the descriptors Windows really has (icacls /save, Get-Acl's Sddl and
// ConvertSecurityDescriptorToStringSecurityDescriptor write this form).
#pragma once

#include <string>
#include <string_view>

#include "installer/folder_rights.hpp"

namespace testing_sddl {

// The owner and DACL of `sddl` (the group is read and dropped). SIDs as
// "S-1-..." or the two-letter aliases of the well-known ones (SY, BA, BU,
// CO, AC, WD, AU, ...); rights as hex or as the letter pairs (GA, GR, FA,
// ...); allow and deny entries, any other kind read as `other`. Throws
// std::invalid_argument on anything it does not know.
SecurityDescription parse(std::string_view sddl);

// What a folder created inside a folder described by `parent`, with no
// descriptor of its own asked for, gets by Windows' inheritance rules, its
// owner being `owner` (the creator's token owner). Each entry the parent
// hands to subfolders (CI) applies to the new folder, marked inherited, with
// its inherit-only flag cleared; one that also holds generic rights or names
// CREATOR OWNER and goes on to what is made inside splits in two: an entry
// for the folder itself, generic rights mapped to the file rights and
// CREATOR OWNER replaced by the owner, and an inherit-only copy as the parent
// had it. An entry for files alone (OI without CI) reaches the folder as an
// inherit-only entry for the files made in it; NP entries go no further.
// Not protected.
SecurityDescription inheritedByNewFolder(const SecurityDescription& parent, const std::string& owner);

}  // namespace testing_sddl
