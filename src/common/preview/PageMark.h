// The mark the client's own pages carry on their requests to the local HTTP
// server: answers about phones go to those pages only, never to a page of
// another site in some browser of the user. A browser tells the server little
// about who asks (a page of the local web package sends the same headers as
// a foreign one), so the client's own browser adds a value only this run knows.
#pragma once
#include <string>
#include <vector>

inline constexpr char kPageMarkHeader[] = "X-Tavro-Page";

// Random, made once per process; never logged.
const std::string& PageMark();
// Whether a request's header value is this run's mark (compared in constant
// time; nothing matches when no mark could be made).
bool IsPageMark(const std::string& value);

// The port the local HTTP server holds; 0 before it holds one.
void SetLocalServerPort(int port);
// The server let go of port: its requests no longer get the mark, since
// another program may take the port.
void ForgetLocalServerPort(int port);
// Whether url addresses the local HTTP server at the socket address it holds
// (127.0.0.1 at its port; never a name, which may resolve elsewhere).
bool IsLocalServerAddress(const std::string& url);
// The beginnings of those addresses; none while the server holds no port.
std::vector<std::string> LocalServerAddresses();
