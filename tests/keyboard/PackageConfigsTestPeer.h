// The test side of the key-mapping catalogue: what a test sets or reads of
// its indexes and cache, each under the catalogue's own lock.
#pragma once
#include <map>
#include <string>

#include "keyboard/PackageConfigs.h"

struct PackageConfigsTestPeer {
  using ConfigMap = PackageConfigs::ConfigMap;

  static ConfigMap MappingConfigs(PackageConfigs& c) {
    PackageConfigs::Lock lock(c);
    return c.mappingConfigs;
  }
  static ConfigMap CustomConfigs(PackageConfigs& c) {
    PackageConfigs::Lock lock(c);
    return c.customConfigs;
  }
  static std::map<std::wstring, NoticeInfo> NoticeConfigs(PackageConfigs& c) {
    PackageConfigs::Lock lock(c);
    return c.noticeConfigs;
  }
  static std::map<std::wstring, CommonInfo> CommonConfigs(PackageConfigs& c) {
    PackageConfigs::Lock lock(c);
    return c.commonConfigs;
  }
  static size_t MappingCount(PackageConfigs& c) {
    PackageConfigs::Lock lock(c);
    return c.mappingConfigs.size();
  }
  static size_t CustomCount(PackageConfigs& c) {
    PackageConfigs::Lock lock(c);
    return c.customConfigs.size();
  }
  static size_t CachedCount(PackageConfigs& c) {
    PackageConfigs::Lock lock(c);
    return c.cacheList.size();
  }
  static std::wstring UnpackedFolder(PackageConfigs& c) {
    PackageConfigs::Lock lock(c);
    return c.unpackedFolder;
  }
  // Whether a request waiting for the catalogue's update asks at this size.
  static bool PendingAt(PackageConfigs& c, double width, double height) {
    PackageConfigs::Lock lock(c);
    for (const KeyboardEnv& env : c.pendingRequests)
      if (env.width == width && env.height == height) return true;
    return false;
  }

  // Fixtures.
  static void SetPaths(PackageConfigs& c, std::wstring packageFile, std::wstring unpackedFolder) {
    PackageConfigs::Lock lock(c);
    c.packageFile = std::move(packageFile);
    c.unpackedFolder = std::move(unpackedFolder);
  }
  // A catalogue over the same files as `like` whose update has not run:
  // requests wait in its queue until the test calls updateConfigs.
  static PackageConfigs* NotUpdatedLike(PackageConfigs& like) {
    auto* made = new PackageConfigs();
    PackageConfigs::Lock lock(like);
    SetPaths(*made, like.packageFile, like.unpackedFolder);
    return made;
  }
  static void SetReady(PackageConfigs& c) {
    PackageConfigs::Lock lock(c);
    c.ready = true;
  }
  static void SetMappingConfig(PackageConfigs& c, const std::wstring& id, zeph::ConfigInfo info) {
    PackageConfigs::Lock lock(c);
    c.mappingConfigs[id] = std::move(info);
  }
  static void SetCustomConfig(PackageConfigs& c, const std::wstring& id, zeph::ConfigInfo info) {
    PackageConfigs::Lock lock(c);
    c.customConfigs[id] = std::move(info);
  }
  static void SetCommonConfigs(PackageConfigs& c, std::map<std::wstring, CommonInfo> infos) {
    PackageConfigs::Lock lock(c);
    c.commonConfigs = std::move(infos);
  }
  // The entry stays where it is until the cache is cleared; a test that
  // runs alone may read it afterwards.
  static zeph::EnvironmentCache& AddCached(PackageConfigs& c, zeph::EnvironmentCache entry) {
    PackageConfigs::Lock lock(c);
    c.cacheList.push_back(std::move(entry));
    return c.cacheList.back();
  }
  static void ClearCache(PackageConfigs& c) {
    PackageConfigs::Lock lock(c);
    c.cacheList.clear();
  }
};
