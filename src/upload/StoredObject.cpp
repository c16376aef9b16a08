/*
 * Derives where an uploaded file is kept from its kind, md5 and extension. The address is built on
 * the same key function as the upload uses, so both name one object.
 */
#include "upload/StoredObject.h"

#include "common/commonfun/ServiceAddresses.h"

namespace {

const char* FolderOf(StoredKind kind) {
  switch (kind) {
    case StoredKind::kPackageIcon:
      return "pic/apkIcon/";
    case StoredKind::kPackage:
      return "apk/";
    case StoredKind::kMacroRecord:
      return "macro/";
    // Leaves the switch for the common "file/" return below.
    case StoredKind::kOtherFile:
      break;
  }
  return "file/";
}

}  // namespace

StoredKind StoredKindOf(bool isIcon, bool isPackage, bool isMacro) {
  // The order matters when several flags are set: an icon that is also marked as a package goes to
  // the icon folder.
  if (isIcon) return StoredKind::kPackageIcon;
  if (isPackage) return StoredKind::kPackage;
  return isMacro ? StoredKind::kMacroRecord : StoredKind::kOtherFile;
}

std::string StoredObjectKey(StoredKind kind, const std::string& md5, const std::string& extension) {
  // An icon ignores the extension passed in; an empty extension adds no dot.
  const std::string suffix = kind == StoredKind::kPackageIcon ? ".png" : extension.empty() ? "" : "." + extension;
  return FolderOf(kind) + md5 + suffix;
}

std::string StoredObjectAddress(StoredKind kind, const std::string& md5, const std::string& extension) {
  const char* host = kind == StoredKind::kMacroRecord ? kMacroAddress : kBucketAddress;
  return std::string(host) + "/" + StoredObjectKey(kind, md5, extension);
}
