// Where an uploaded file is kept: its object key in the bucket, and the
// public address the service is told, which names the same object.
#pragma once
#include <string>

enum class StoredKind { kPackageIcon, kPackage, kMacroRecord, kOtherFile };

// The first that holds: an icon, a package, a macro record, any other file.
StoredKind StoredKindOf(bool isIcon, bool isPackage, bool isMacro);
// The kind's folder, md5, then "." and the extension when there is one; an
// icon is always "pic/apkIcon/<md5>.png".
std::string StoredObjectKey(StoredKind kind, const std::string& md5, const std::string& extension);
// The public host of the kind's folder, "/", then the object key.
std::string StoredObjectAddress(StoredKind kind, const std::string& md5, const std::string& extension);
