/*
 * Holds the process-wide list of cross-origin permissions and decides whether a document at one
 * address may read a response from another. Addresses and entries are normalised the same way when
 * they come in, so that matching is plain string comparison. Adding an entry stores it under the
 * mutex and then tells the backend that the list changed.
 */
#include "origin_whitelist.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "backend.h"
#include "include/cef_origin_whitelist.h"

namespace cefimpl {
namespace {

std::mutex g_mu;  // guards g_entries
std::vector<ceftest::CrossOriginEntry> g_entries;

// Taking unsigned char keeps bytes above 127 from reaching std::tolower as negative values, for
// which it is undefined.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct UrlParts {
  std::string scheme, host, port;
};

// Scheme, host and port of an address with an authority; empty scheme when
// there is none.
UrlParts PartsOf(const std::string& url) {
  UrlParts out;
  const size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return out;
  const std::string scheme = Lower(url.substr(0, colon));
  const size_t start = colon + 3;
  std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
  // User info ends at the last '@': "user@host:81" leaves "host:81".
  authority = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  const size_t portAt = authority.rfind(':');
  // A ']' after the last colon means the colon is inside an IPv6 literal: "[::1]" has no port,
  // "[::1]:81" has port 81.
  const bool hasPort = portAt != std::string::npos && authority.find(']', portAt) == std::string::npos;
  out.scheme = scheme;
  out.host = Lower(hasPort ? authority.substr(0, portAt) : authority);
  out.port = hasPort ? authority.substr(portAt + 1) : "";
  if ((scheme == "http" && out.port == "80") || (scheme == "https" && out.port == "443")) out.port.clear();
  return out;
}

}  // namespace

std::string OriginOf(const std::string& url) {
  const UrlParts p = PartsOf(url);
  if (p.scheme == "file") return "file://";
  if (p.scheme.empty() || p.host.empty()) return {};
  return p.scheme + "://" + p.host + (p.port.empty() ? "" : ":" + p.port);
}

std::vector<ceftest::CrossOriginEntry> CrossOriginEntries() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_entries;
}

bool CrossOriginAllowed(const std::string& sourceUrl, const std::string& url) {
  const std::string source = OriginOf(sourceUrl);
  const UrlParts target = PartsOf(url);
  if (source.empty() || target.host.empty()) return false;
  std::lock_guard<std::mutex> g(g_mu);
  for (const auto& e : g_entries) {
    if (e.sourceOrigin != source || e.targetProtocol != target.scheme) continue;
    if (target.host == e.targetDomain) return true;
    // For "example.com" the suffix is ".example.com": "a.example.com" matches, "myexample.com"
    // does not, thanks to the leading dot. The target's port plays no part, while the source's is
    // part of its origin.
    const std::string suffix = "." + e.targetDomain;
    if (e.allowTargetSubdomains && target.host.size() > suffix.size() &&
        target.host.compare(target.host.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  }
  return false;
}

void ClearCrossOriginEntries() {
  std::lock_guard<std::mutex> g(g_mu);
  g_entries.clear();
}

}  // namespace cefimpl

bool CefAddCrossOriginWhitelistEntry(const CefString& source_origin, const CefString& target_protocol,
                                     const CefString& target_domain, bool allow_target_subdomains) {
  ceftest::CrossOriginEntry entry{cefimpl::OriginOf(source_origin.ToString()), cefimpl::Lower(target_protocol.ToString()),
                                  cefimpl::Lower(target_domain.ToString()), allow_target_subdomains};
  if (entry.sourceOrigin.empty() || entry.targetProtocol.empty() || entry.targetDomain.empty()) return false;
  {
    std::lock_guard<std::mutex> g(cefimpl::g_mu);
    cefimpl::g_entries.push_back(entry);
  }
  // Called after the lock is released, so the backend can read the list through CrossOriginEntries
  // without deadlocking on the mutex.
  cefimpl::Backend().CrossOriginListChanged();
  return true;
}

namespace ceftest {
std::vector<CrossOriginEntry> CrossOriginWhitelist() { return cefimpl::CrossOriginEntries(); }
}  // namespace ceftest
