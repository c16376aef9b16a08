// A render process of its own: the browser process opens a channel for one
// browser and starts the program as a renderer with the channel's descriptor
// (--renderer-channel=N); the renderer loads the page the channel names and
// sends its process messages back over it. Frames: a 32-bit count of texts,
// then each text as a 32-bit length and its bytes (the first text of a
// process message is its name, the rest its string arguments).
#pragma once
#include "browser_impl.h"
#include "include/cef_process_message.h"

namespace cefimpl {

constexpr char kRendererChannelSwitch[] = "renderer-channel";

// Renderer sub-process: serves the channel until the browser process closes
// it. Runs the page on the renderer thread.
void ServeBrowserChannel(int channel);
// Renderer sub-process: sends the message to the browser process; false when
// this process has no channel (the renderer is a thread of the browser process).
bool SendToBrowserProcess(CefRefPtr<CefProcessMessage> message);
// Browser process, at shut-down: ends every channel and its reader.
void CloseRendererChannels();

}  // namespace cefimpl
