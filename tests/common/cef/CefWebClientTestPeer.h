// The test side of a browser client: reads of what the bridge and the page
// set, and a tip box standing in for the one the host makes.
#pragma once
#include <memory>
#include <set>
#include <string>

#include "common/cef/CefWebClient.h"

struct CefWebClientTestPeer {
  static const std::wstring& Name(const CefWebClient& client) { return client.m_name; }
  static const std::set<std::string>& DomainWhitelist(const CefWebClient& client) { return client.m_domainWhitelist; }
  static NoticeWindow* NoticeDlg(const CefWebClient& client) { return client.m_noticeDlg.get(); }
  static TipBox* TipsBox(const CefWebClient& client) { return client.m_messageBox.get(); }
  static void SetTipsBox(CefWebClient& client, std::unique_ptr<TipBox> box) { client.m_messageBox = std::move(box); }
};
