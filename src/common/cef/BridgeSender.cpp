/*
 * Decides which pages may use the bridge by reducing addresses to comparable forms: an origin for
 * http(s), a ComparablePath result for local documents. CurrentBridgeAddresses reduces the
 * configured addresses, and IsBridgeAddress reduces a page's URL the same way before matching it
 * against them. IsBridgeFrame adds the conditions on browser and frame. The logging helpers
 * describe refused or unparsable messages by address, type and length.
 */
#include "common/cef/BridgeSender.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/cef/CefWebClient.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/xlog/XLog.h"

namespace {

// Value of one hexadecimal digit, or -1, which LocalPath uses to leave a stray '%' as it is.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs the separator after the colon: "C:\a" passes, while "C:a", which is relative to the
// drive's current folder, does not. The cast matters because isalpha is undefined for negative
// char values.
bool IsDrivePath(const std::string& text) {
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/');
}

// A local document's path as ComparablePath gives it, from a file address or
// a Windows path; empty for anything else or for a path that climbs out.
std::string LocalPath(const std::string& address) {
  std::string rest;
  if (IsDrivePath(address)) {
    rest = address;
  } else if (StartsWithNoCase(address, "file:")) {
    rest = address.substr(5);
    if (rest.rfind("//", 0) == 0) {
      rest = rest.substr(2);
      if (rest.empty() || rest[0] != '/') return {};  // a host: not this machine's file
    }
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  } else {
    return {};
  }
  // Cut before decoding, so that an encoded "%3F" or "%23" stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && Hex(rest[i + 1]) >= 0 && Hex(rest[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. Bytes above 127 are collected singly and read
      // together as UTF-8 below.
      path += static_cast<char>(Hex(rest[i + 1]) * 16 + Hex(rest[i + 2]));
      i += 2;
    } else {
      path += rest[i] == '/' ? '\\' : rest[i];
    }
  }
  // The file: branch has not looked for a drive yet, and decoding can produce one: "C%3A/x"
  // becomes "C:\x" only here.
  if (!IsDrivePath(path)) return {};
  return ComparablePath(Utf8ToWide(path));
}

// "scheme://host[:port]" of an http(s) address, lower case, default port
// dropped; empty for other addresses.
std::string Origin(const std::string& address) {
  std::string scheme;
  if (StartsWithNoCase(address, "https://")) {
    scheme = "https";
  } else if (StartsWithNoCase(address, "http://")) {
    scheme = "http";
  } else {
    return {};
  }
  std::string authority = address.substr(scheme.size() + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  authority = AsciiLower(std::move(authority));
  const std::string defaultPort = scheme == "https" ? ":443" : ":80";
  // "host:443" under https becomes "host", but under http it keeps its port.
  if (authority.size() > defaultPort.size() &&
      authority.compare(authority.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0)
    authority.resize(authority.size() - defaultPort.size());
  if (authority.empty()) return {};
  return scheme + "://" + authority;
}

// Each address lands in at most one list. A web address admits its whole origin, a local one just
// that file; an address of neither kind adds nothing.
void AddConfigured(BridgeAddresses& out, const std::wstring& address) {
  const std::string text = WideToUtf8(address);
  const std::string origin = Origin(text);
  if (!origin.empty()) {
    out.origins.push_back(origin);
    return;
  }
  const std::string path = LocalPath(text);
  if (!path.empty()) out.files.push_back(path);
}

// base, the instance number (none, or 1 to 99), then a separator.
bool IsInstanceWebPath(const std::string& base, const std::string& path) {
  // A base this short would match nearly any path, so it matches none.
  if (base.size() < 2 || path.rfind(base, 0) != 0) return false;
  size_t at = base.size();
  while (at < path.size() && at - base.size() < 2 && std::isdigit(static_cast<unsigned char>(path[at]))) ++at;
  // After base "d:/web/web", "7/a.html" passes; "07/a.html" fails on the leading zero, and
  // "123/a.html" because the third digit is not a separator.
  return at < path.size() && path[at] == '/' && (at == base.size() || path[base.size()] != '0');
}

}  // namespace

BridgeAddresses CurrentBridgeAddresses() {
  BridgeAddresses out;
  PathMgr* paths = PathMgr::Instance();
  out.webRoot = ComparablePath(paths->GetWebRoot());
  // Joined without a separator, so the root path has to end in one.
  out.instanceWebBase = ComparablePath(paths->GetRootPath() + L"web\\web");
  AddConfigured(out, paths->GetMainPageUrl());
  AddConfigured(out, paths->GetKeyPlanPageUrl());
  return out;
}

// An http(s) address is settled by the origins alone. Others must reduce to a local path, so
// "about:blank" is refused.
bool IsBridgeAddress(const BridgeAddresses& allowed, const std::string& url) {
  const std::string origin = Origin(url);
  if (!origin.empty())
    return std::find(allowed.origins.begin(), allowed.origins.end(), origin) != allowed.origins.end();
  const std::string path = LocalPath(url);
  if (path.empty()) return false;
  // A page in the package, not the package's folder itself.
  if (allowed.webRoot.size() > 1 && path.size() > allowed.webRoot.size() &&
      IsComparablePathWithin(allowed.webRoot, path))
    return true;
  if (IsInstanceWebPath(allowed.instanceWebBase, path)) return true;
  return std::find(allowed.files.begin(), allowed.files.end(), path) != allowed.files.end();
}

bool IsBridgeFrame(const BridgeAddresses& allowed, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  if (!browser || browser->IsPopup() || !frame) return false;
  return IsBridgeAddress(allowed, frame->GetURL().ToString());
}

void LogForeignFrame(const std::string& function, CefRefPtr<CefFrame> frame, const std::string& text) {
  XLOG(LV_ERR, L"{0} from a foreign page dropped, url:{1}, msg:{2}")
      .Arg(function)
      .Arg(UrlForLog(frame ? frame->GetURL().ToString() : std::string()))
      .Arg(DescribeBridgeText(text));
}

bool IsBridgeAddress(const std::string& url) { return IsBridgeAddress(CurrentBridgeAddresses(), url); }

std::string UrlForLog(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// Text that does not parse gives an empty type, leaving " len:" and the size. The size counts
// bytes, not characters.
std::wstring DescribeBridgeText(const std::string& text) {
  neb::CJsonObject message;
  const std::string type = message.Parse(text) ? message.GetString("type") : std::string();
  return Utf8ToWide(type) + L" len:" + std::to_wstring(text.size());
}

void LogBridgeParseError(const std::string& text) {
  if (HasDebugFile()) {
    char line[512];
    // The type comes from the message and can be long; snprintf cuts the line to the buffer.
    snprintf(line, sizeof(line), "web2native, json parse err:%ls", DescribeBridgeText(text).c_str());
    OutputDebugStringA(line);
  }
  XLOG(LV_ERR, L"web2native, json parse err: {0}").Arg(DescribeBridgeText(text));
}
