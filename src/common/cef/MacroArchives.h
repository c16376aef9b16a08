// Macro-record archives (".rcd"): the page's export of chosen records into a
// zip archive with traditional encryption, the import of one back into the
// macro folder, the download of records from the service and the upload of
// one record. The request
// parts run on the browser's UI thread; the file work runs as jobs on the
// task pool.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// The password of every macro-record archive: the setting
// "macro-record-password", or its default while the setting is empty.
std::string MacroArchivePassword();

struct MacroExportJob {
  std::wstring configPath;  // a work file of this job alone
  std::string configText;
  std::vector<std::wstring> files;
  std::wstring target;
  HWND owner = nullptr;
  // True when the archive was written whole; a partial archive is removed.
  bool Run();
};

struct MacroImportJob {
  std::wstring archivePath;
  std::string windowId;
  HWND owner = nullptr;
  // True when the page was answered with the archive's configuration text.
  bool Run();
};

struct MacroDownloadJob {
  std::string ucid;  // a plain name
  std::string url;
  std::string windowId;
  // Answers the page; true when the record's macro file is there afterwards.
  bool Run();
};

struct MacroUploadJob {
  std::string macroPath;  // ANSI code page
  std::string uid;
  std::string token;
  std::string ucid;
  std::string windowId;
  std::string recordName;
  int recordTime = 0;
  int loopCount = 0;
  int loopInterval = 0;
  // Packs the macro file and hands the archive to an uploader in
  // macro-record mode; returns once it started. The uploader reports to the
  // page itself and lives until its result callback.
  bool Run();
};

// Removes what downloads of processes that are gone left in the macro
// folder: "download-<guid>" work folders and "<guid>.rcd.<pid>-<n>.part"
// files. Called at start-up once the instance is this process's own; a
// running process's partial files stay.
void RemoveMacroLeftovers();

// The export archive's name for that local time: "宏录制_" and fourteen digits.
std::wstring MacroExportArchiveName(const SYSTEMTIME& time);
