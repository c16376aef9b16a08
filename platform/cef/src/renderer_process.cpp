/*
 * Lets a page run in a separate render process, joined to the browser process by a socket pair
 * that carries frames of texts. On the browser side, OpenRendererChannel sends the page's address
 * and starts a reader thread, which posts each frame that comes back to the UI thread as a process
 * message. On the renderer side, ServeBrowserChannel loads the page on the renderer thread and
 * then blocks until the other end closes, while SendToBrowserProcess writes messages back. Each
 * side keeps its state in its own structure under its own mutex.
 */
#include "renderer_process.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "include/test/page_driver.h"
#include "journal.h"
#include "runtime.h"
#include "v8_impl.h"
#include "values_impl.h"

namespace cefimpl {
namespace {

using Texts = std::vector<std::string>;

// send may take only part of the buffer, so the loop goes on from there. MSG_NOSIGNAL makes
// writing to a closed peer an error instead of a SIGPIPE, which by default ends the process.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means that the peer closed, which fails the whole read even midway through a
    // frame.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The single text "ab" becomes 10 bytes: count 1, length 2, then the two characters. Numbers are
// in the machine's own byte order, which suits two processes on one machine.
bool WriteFrame(int fd, const Texts& texts) {
  std::string frame;
  auto put = [&frame](uint32_t v) { frame.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(static_cast<uint32_t>(texts.size()));
  for (const std::string& t : texts) {
    put(static_cast<uint32_t>(t.size()));
    frame += t;
  }
  return WriteAll(fd, frame.data(), frame.size());
}

bool ReadFrame(int fd, Texts& texts) {
  // Checked before memory is reserved, so a wrong length can't ask for gigabytes. A refused frame
  // leaves the stream out of step, so callers stop reading.
  constexpr uint32_t kMaxTexts = 64, kMaxText = 16 << 20;
  uint32_t count = 0;
  if (!ReadAll(fd, &count, sizeof count) || count > kMaxTexts) return false;
  texts.assign(count, std::string());
  for (std::string& t : texts) {
    uint32_t size = 0;
    if (!ReadAll(fd, &size, sizeof size) || size > kMaxText) return false;
    t.resize(size);
    if (size && !ReadAll(fd, t.data(), size)) return false;
  }
  return true;
}

// ---- renderer sub-process side

struct SubProcess {
  std::mutex mu;
  std::condition_variable ready;
  int channel = -1;
  CefRefPtr<BrowserImpl> browser;
};
SubProcess& Sub() {
  static auto* s = new SubProcess;  // outlives statics
  return *s;
}

// ---- browser process side

struct Channel {
  int fd = -1;
  std::thread reader;
};
struct Channels {
  std::mutex mu;
  std::vector<Channel> open;
};
Channels& Served() {
  static auto* c = new Channels;
  return *c;
}

// Messages from the renderer arrive as messages of the browser's main frame.
void ReadRenderer(int fd, CefRefPtr<BrowserImpl> b) {
  Texts texts;
  while (ReadFrame(fd, texts)) {
    if (texts.empty()) continue;
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(texts[0]);
    // The name is texts[0], so texts[1] becomes argument 0.
    for (size_t i = 1; i < texts.size(); ++i) message->GetArgumentList()->SetString(i - 1, texts[i]);
    CefRefPtr<FrameImpl> frame = b->MainFrame();
    if (!frame) continue;
    if (journal::Kept())
      journal::AddProcessMessage(
          {b->GetIdentifier(), frame->GetIdentifier(), PID_BROWSER, texts[0], Texts(texts.begin() + 1, texts.end())});
    PostUi([b, frame, message] {
      auto client = b->GetClient();
      // Tested on the UI thread, as the browser may have closed since the message was posted.
      if (client && !b->IsClosed()) client->OnProcessMessageReceived(b, frame, PID_RENDERER, message);
    });
  }
}

}  // namespace

void ServeBrowserChannel(int channel) {
  Texts page;
  if (!ReadFrame(channel, page) || page.size() != 1) {
    ::close(channel);
    return;
  }
  CefRefPtr<BrowserImpl> b = new BrowserImpl(1, nullptr, false, nullptr, nullptr);
  b->AddFrame("");
  CefRefPtr<FrameImpl> frame = b->MainFrame();
  frame->SetUrl(NormalizeUrl(page[0]));
  {
    // The channel is set before the page runs, so that messages sent by its scripts while loading
    // already go out.
    std::lock_guard<std::mutex> g(Sub().mu);
    Sub().channel = channel;
  }
  RunOnRendererAndWait([b, frame] {
    NewContext(b, frame);
    Backend().DocumentReady(frame);
  });
  {
    // Published only once the page is ready, so RendererProcessFrame hands out a frame that has
    // its context.
    std::lock_guard<std::mutex> g(Sub().mu);
    Sub().browser = b;
  }
  Sub().ready.notify_all();
  // The browser process sends nothing more; its end closing ends the renderer.
  Texts ignored;
  while (ReadFrame(channel, ignored)) {
  }
  RunOnRendererAndWait([b, frame] { ReleaseContext(b, frame); });
  {
    std::lock_guard<std::mutex> g(Sub().mu);
    // Reset under the lock before the descriptor is closed, so SendToBrowserProcess can't write to
    // a closed one.
    Sub().channel = -1;
    Sub().browser = nullptr;
  }
  ::close(channel);
}

bool SendToBrowserProcess(CefRefPtr<CefProcessMessage> message) {
  // Held during the write as well, so frames from two threads can't mix. The result tells only
  // that a channel exists, not that the message arrived.
  std::lock_guard<std::mutex> g(Sub().mu);
  if (Sub().channel < 0) return false;
  Texts texts{message->GetName().ToString()};
  for (const std::string& arg : ArgumentsAsText(message->GetArgumentList())) texts.push_back(arg);
  WriteFrame(Sub().channel, texts);
  return true;
}

void CloseRendererChannels() {
  std::vector<Channel> open;
  {
    std::lock_guard<std::mutex> g(Served().mu);
    open.swap(Served().open);
  }
  for (Channel& c : open) {
    ::shutdown(c.fd, SHUT_RDWR);
    // The shutdown wakes the reader from its blocked read, so the join can end. Closing comes
    // last, as the descriptor's number could otherwise be reused while the reader still reads from
    // it.
    c.reader.join();
    ::close(c.fd);
  }
}

}  // namespace cefimpl

namespace ceftest {

int OpenRendererChannel(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<cefimpl::BrowserImpl> b = dynamic_cast<cefimpl::BrowserImpl*>(browser.get());
  CefRefPtr<cefimpl::FrameImpl> frame = b ? b->MainFrame() : nullptr;
  int pair[2];
  if (!frame || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  // Only the renderer's end is handed down to the child.
  ::fcntl(pair[1], F_SETFD, 0);
  // Waits in the socket's buffer until the child starts, and is the first frame it reads.
  cefimpl::WriteFrame(pair[0], {frame->Url()});
  cefimpl::Channel c;
  c.fd = pair[0];
  c.reader = std::thread(cefimpl::ReadRenderer, pair[0], b);
  std::lock_guard<std::mutex> g(cefimpl::Served().mu);
  cefimpl::Served().open.push_back(std::move(c));
  // The caller owns this end and should close its copy once the child has it; while a copy stays
  // open, the reader doesn't see the child's exit.
  return pair[1];
}

CefRefPtr<CefFrame> RendererProcessFrame(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lk(cefimpl::Sub().mu);
  cefimpl::Sub().ready.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                                [] { return cefimpl::Sub().browser != nullptr; });
  return cefimpl::Sub().browser ? cefimpl::Sub().browser->MainFrame() : nullptr;
}

}  // namespace ceftest
