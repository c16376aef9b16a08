// What the bytes of a connection's next request head say about its framing,
// before the HTTP library parses it. The library goes by the first of two
// Content-Length fields, skips folded and malformed header lines and reads a
// bare LF line as nothing, so a peer could hide a second request where the
// library sees none, or make it see a Host the request does not carry: only
// heads whose framing is certain reach it.
#pragma once
#include <cstddef>
#include <string_view>

enum class HeadVerdict {
  kIncomplete,  // the blank line that ends it has not come
  kSound,       // no body and nothing ambiguous: the library parses it
  kMalformed,   // answered 400; nothing more is read from the connection
  kBody,        // announces a body, which no route takes: 413, then the close
  kTooLarge,    // no end within the bound: the connection just ends
};

struct RequestHead {
  HeadVerdict verdict = HeadVerdict::kIncomplete;
  size_t length = 0;  // bytes of a complete head, its blank line included
};

// Looks at the head at the start of bytes; maxLength bounds a head.
RequestHead InspectRequestHead(std::string_view bytes, size_t maxLength);
