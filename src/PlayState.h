// A phone's display state: the play states the push path reports and the one
// the idle rule sets. The record keeps the last as its displayStatus.
#pragma once

enum class PlayState : int {
  kConnecting = 0,
  kFetching = 1,
  kPlaying = 2,  // the picture is shown
  kConnectionLost = 3,
  kReconnecting = 4,
  kKickedOffline = 5,  // the account was signed in elsewhere
  kAuthFailed = 6,
  kAuthCancelled = 7,
  kIdleClosed = 8,  // never pushed: the idle rule closed the stream
};
