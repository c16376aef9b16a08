// The life of a preview window beside its dialog: the closing mark other
// threads read first, a close asked before rendering began, the forward
// stage of its render thread, that thread's start, stop and join, and the
// phone's one connection. The render thread's body is the window's; this
// owner starts it, runs its entry and end around it, tells it to quit and
// waits for it. The connection's calls are the window's too; this owner
// keeps which one is open and gives them their turn.
#pragma once
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/task/HeldLock.h"

class ThreadHandoff;

class PreviewLife {
 public:
  // Forward only. Closing (m_closed) may come in any stage; the render
  // thread's own steps are m_renderSettled (connected, or ended) and
  // m_renderEnded.
  enum class Stage : int {
    kCreated,    // from construction until initialisation gives the render thread its work
    kRendering,  // the render thread has its work: a close ends it
    kEnded,      // WM_DESTROY after rendering (a window never rendering stays kCreated)
  };

  PreviewLife();
  // The render thread is joined (JoinOrDetach) before.
  ~PreviewLife();
  PreviewLife(const PreviewLife&) = delete;
  PreviewLife& operator=(const PreviewLife&) = delete;

  // Closing or closed: other threads no longer use the window.
  bool Closed() const { return m_closed; }
  // Marks the window closing (it never opens again).
  void MarkClosed() { m_closed.exchange(true); }
  // A close asked before rendering may have begun: true when rendering has
  // begun, and the caller closes now; otherwise BeginRendering tells its
  // caller to. Each side looks after it marked, so one of them sees the
  // other (both may: the second close finds the window closing).
  bool MarkCloseOnceUp();

  // The render thread has its work and the window was not destroyed.
  bool Rendering() const { return m_stage == Stage::kRendering; }
  // Initialisation has given the render thread its work, or is giving it.
  bool RenderStarted() const { return m_stage != Stage::kCreated; }

  // Starts the render thread ahead of its work; only before other threads
  // can reach the window. Throws std::system_error as StartThread does.
  void Start();
  // Rendering, then the thread runs body between its entry (its queue and
  // id) and its end (whoever waits for it is released): a close that still
  // finds the window created ends no render thread, and the thread, given
  // its work later, finds the window closing. Starts the thread when Start
  // did not. True when a close was asked before (MarkCloseOnceUp): the
  // caller closes the window now.
  bool BeginRendering(std::function<void()> body);
  // WM_DESTROY: a rendering window is ended; the thread is told to quit.
  void EndRendering();

  // ---- on the render thread, inside the body ----
  // Connected and running its loop: a close may end the connection now. The
  // body's own step, for its point lies between its connect and its loop; a
  // body that ends without it is settled by its end.
  void Settle();

  // The render thread's id once it runs; 0 before and after a close.
  DWORD PreviewThreadId() const { return m_previewThreadId; }
  // Asks: posts WM_QUIT to the render thread when it runs; forget also
  // clears its id, as the close does.
  void Stop(bool forget = false);
  // The close waits (answering sends) until a thread given its work
  // connected or ended; one not given it yet finds the window closing.
  void WaitSettled();
  // Waits (answering sends) for done or the thread's end.
  void WaitForOrEnd(HANDLE done);
  // The close waits (answering sends) for a thread given its work to end and
  // joins it, unless the close runs on it; one never given its work is left
  // to JoinOrDetach.
  void Join();
  // Destruction: a thread never given its work ends without it; the thread
  // is joined, or let go when the last reference went on the thread itself.
  void JoinOrDetach();

  // ---- the phone's connection into the render child ----
  // Runs step in the connection's turn: the connection is made, closed, and
  // the render child destroyed, one at a time, so that a close sees every
  // connect made before it and none is made after the window began to close.
  // The turn is re-entrant, and a thread waiting for it answers messages
  // sent to it: a close holds it while the phone ends, whose pushes the
  // render thread must still take.
  template <class Step>
  void InConnectionTurn(Step&& step) {
    std::lock_guard<ConnectionLock> turn(m_connectionTurn);
    step();
  }
  // In the turn: a connection into render was made (or asked for).
  void NoteConnected(HWND render);
  // In the turn: the render window of the open connection, which the caller
  // closes now; null when none is open.
  HWND TakeConnection();
  // In the turn: a connection is open.
  bool Connected() const;

 private:
  // A kernel mutex, taken answering sent messages.
  class AnsweringMutex {
   public:
    AnsweringMutex();
    ~AnsweringMutex();
    AnsweringMutex(const AnsweringMutex&) = delete;
    AnsweringMutex& operator=(const AnsweringMutex&) = delete;
    void lock();
    void unlock();

   private:
    HANDLE m_mutex;
  };
  using ConnectionLock = HeldLock<AnsweringMutex>;

  // The render thread's first step: makes its queue, then publishes its id:
  // a quit posted to a thread without one fails, and the closer would wait
  // forever.
  void EnterThread();
  // Its last step: whoever waits for it is released.
  void NoteEnded();

  std::atomic<bool> m_closed{false};  // only goes from false to true, by exchange
  std::atomic<bool> m_closeOnceUp{false};  // see MarkCloseOnceUp
  std::atomic<Stage> m_stage{Stage::kCreated};
  std::thread m_previewThread;
  std::atomic<DWORD> m_previewThreadId{0};
  std::shared_ptr<ThreadHandoff> m_renderHandoff;  // the work of m_previewThread
  // Manual-reset event: the render thread has connected and runs its loop,
  // or has ended; a close waits for it before it ends the connection.
  HANDLE m_renderSettled = nullptr;
  HANDLE m_renderEnded = nullptr;  // manual-reset event: the render thread has ended
  ConnectionLock m_connectionTurn;
  HWND m_connectedRender = nullptr;  // under m_connectionTurn: the open connection's window

  friend struct PreviewTestPeer;
};
