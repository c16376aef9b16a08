// Files for upload tests: packages built by aapt (with an icon), zip archives
// with chosen entry names, and a stand-in package tool beside the executable.
#pragma once
#include <win32/test/module.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/commonfun/StrConvert.h"
#include "support/Files.h"
#include "support/RunTool.h"

namespace tavro_test {

// A 4x4 red picture.
inline const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x06\x00\x00"
    "\x00\xa9\xf1\x9e\x7e\x00\x00\x00\x12\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x19\x33\x90\x2e\x00\x00\x3c"
    "\x40\x1f\xe1\xe0\x81\x77\xb4\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    75);

// A launchable package "com.example.demo" version 1.2.3 with the label and an
// icon at "res/drawable-hdpi-v4/icon.png".
inline std::filesystem::path BuildApk(const std::filesystem::path& dir, const std::string& file,
                                      const std::string& label) {
  const std::filesystem::path work = dir / ("build-" + file);
  WriteFileBytes(work / "res" / "drawable-hdpi" / "icon.png", kPng);
  WriteFileBytes(work / "res" / "values" / "strings.xml",
                 "<resources><string name=\"app_name\">" + label + "</string></resources>");
  WriteFileBytes(work / "AndroidManifest.xml",
                 "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" package=\"com.example.demo\" "
                 "android:versionCode=\"7\" android:versionName=\"1.2.3\"><application "
                 "android:label=\"@string/app_name\" android:icon=\"@drawable/icon\"><activity android:name=\".Main\">"
                 "<intent-filter><action android:name=\"android.intent.action.MAIN\"/><category "
                 "android:name=\"android.intent.category.LAUNCHER\"/></intent-filter></activity></application>"
                 "</manifest>");
  const std::filesystem::path apk = dir / file;
  RunTool({"aapt", "package", "-f", "-M", (work / "AndroidManifest.xml").string(), "-S", (work / "res").string(),
           "-I", "/usr/share/android-framework-res/framework-res.apk", "-F", apk.string()});
  return apk;
}

// A zip archive holding the entries as named, whatever the names are.
inline bool MakeZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return false;
  for (const auto& [name, data] : entries) {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      zip_discard(archive);
      return false;
    }
  }
  return zip_close(archive) == 0;
}

// Makes a shell script the "aapt.exe" beside the executable the code sees.
inline void UseFakeAapt(const std::filesystem::path& exeDir, const std::string& script) {
  WriteFileBytes(exeDir / "aapt.exe", "#!/bin/sh\n" + script + "\n");
  std::filesystem::permissions(exeDir / "aapt.exe", std::filesystem::perms::owner_all);
  win32test::SetModuleFileName(Utf8ToWide(NarrowWinPath(exeDir / "tavro.exe")));
}

}  // namespace tavro_test
