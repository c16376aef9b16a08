// Unpacking of 7z archives (the key-mapping catalogue package).
#pragma once
#include <functional>

// Unpacks every entry of the archive into destination, in the archive's
// stored order: folders are created, files written whole and checked against
// their stored CRC. destination is joined to each entry name as it is, so it
// ends with a path separator. An entry whose name is absolute, names a drive
// or climbs with ".." refuses the whole archive before anything is written,
// and so does one whose entries declare more bytes than the setting
// "max-extract-size" allows; the bytes actually unpacked are counted against
// it as well. The pass that writes checks each name again: an archive
// changed in between writes nothing outside the destination either.
//
// Result: 0 on success, else
//   1001 damaged compressed data        1002 out of memory
//   1003 unsupported method             1004 null argument
//   1005 CRC mismatch                   1006 input ends early / unreadable
//   1007 more bytes than the size bound 1008 read error
//   1013 damaged archive, unsafe entry name
//   1014 not a 7z archive               1015 an output file cannot be opened,
//                                            or a name is over 259 UTF-16 units
//   1016 an output file cannot be written  1000 any other failure
// A failure leaves what was extracted so far in place.
int Extract7z(const wchar_t* archivePath, const wchar_t* destination);

// Tests only (Extract7zTestPeer): a step run between the pass that checks an
// archive's names and sizes and the pass that writes its entries.
class Extract7zSeam {
  friend struct Extract7zTestPeer;
  friend int Extract7z(const wchar_t* archivePath, const wchar_t* destination);
  static std::function<void()> s_betweenPasses;
};
