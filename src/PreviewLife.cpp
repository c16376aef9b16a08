// The start, stop and join of a preview's render thread, its stage, and the
// turn of the phone's connection.
#include "PreviewLife.h"

#include <utility>

#include "common/task/ThreadStarter.h"

PreviewLife::PreviewLife() {
  m_renderEnded = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_renderSettled = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

PreviewLife::~PreviewLife() {
  ::CloseHandle(m_renderEnded);
  ::CloseHandle(m_renderSettled);
}

void PreviewLife::Start() {
  m_renderHandoff = std::make_shared<ThreadHandoff>();
  m_previewThread = StartWaitingThread(L"preview render", m_renderHandoff);
}

bool PreviewLife::MarkCloseOnceUp() {
  m_closeOnceUp = true;
  return RenderStarted();
}

bool PreviewLife::BeginRendering(std::function<void()> body) {
  if (!m_renderHandoff) Start();
  Stage created = Stage::kCreated;
  m_stage.compare_exchange_strong(created, Stage::kRendering);
  // This outlives the body: the thread is joined before this goes, or this
  // goes on the thread once the body's holders let go after its end.
  m_renderHandoff->Give([this, body = std::move(body)] {
    EnterThread();
    body();
    NoteEnded();
  });
  // Past kCreated before the look: MarkCloseOnceUp, which marks first, or
  // this sees the other.
  return m_closeOnceUp;
}

void PreviewLife::EndRendering() {
  Stage rendering = Stage::kRendering;
  m_stage.compare_exchange_strong(rendering, Stage::kEnded);
  Stop();
}

void PreviewLife::EnterThread() {
  MSG peek;
  ::PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE);
  m_previewThreadId = GetCurrentThreadId();
}

void PreviewLife::Settle() { ::SetEvent(m_renderSettled); }

void PreviewLife::NoteEnded() {
  ::SetEvent(m_renderEnded);
  ::SetEvent(m_renderSettled);
}

void PreviewLife::Stop(bool forget) {
  const DWORD tid = forget ? m_previewThreadId.exchange(0) : m_previewThreadId.load();
  if (tid) ::PostThreadMessageW(tid, WM_QUIT, 0, 0);
}

void PreviewLife::WaitSettled() {
  if (RenderStarted()) WaitAnsweringSends(1, &m_renderSettled);
}

void PreviewLife::WaitForOrEnd(HANDLE done) {
  const HANDLE handles[2] = {done, m_renderEnded};
  WaitAnsweringSends(2, handles);
}

void PreviewLife::Join() {
  // The stage first: past kCreated, the thread's start is seen.
  if (!RenderStarted() || !m_previewThread.joinable() || m_previewThread.get_id() == std::this_thread::get_id()) return;
  WaitAnsweringSends(1, &m_renderEnded);
  m_previewThread.join();
}

void PreviewLife::JoinOrDetach() {
  if (m_renderHandoff) m_renderHandoff->Drop();  // a render thread never given its work ends
  if (!m_previewThread.joinable()) return;
  // The render thread's own reference may be the last one.
  if (m_previewThread.get_id() == std::this_thread::get_id())
    m_previewThread.detach();
  else
    m_previewThread.join();
}

void PreviewLife::NoteConnected(HWND render) {
  m_connectionTurn.AssertHeld();
  m_connectedRender = render;
}

HWND PreviewLife::TakeConnection() {
  m_connectionTurn.AssertHeld();
  return std::exchange(m_connectedRender, nullptr);
}

bool PreviewLife::Connected() const {
  m_connectionTurn.AssertHeld();
  return m_connectedRender != nullptr;
}

PreviewLife::AnsweringMutex::AnsweringMutex() : m_mutex(::CreateMutexW(nullptr, FALSE, nullptr)) {}

PreviewLife::AnsweringMutex::~AnsweringMutex() { ::CloseHandle(m_mutex); }

void PreviewLife::AnsweringMutex::lock() { WaitAnsweringSends(1, &m_mutex); }

void PreviewLife::AnsweringMutex::unlock() { ::ReleaseMutex(m_mutex); }
