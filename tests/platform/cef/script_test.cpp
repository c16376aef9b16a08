/*
 * Drives page scripting through the framework in both directions and checks what arrives, on which
 * thread and for which frame. Scripts run with ExecuteJavaScript reach a page set with SetPage
 * when they call native2web, while calls of window functions such as web2native travel back to the
 * client as process messages. The browser tests share one order: set up the page or functions,
 * Start, open a browser, wait for its load, act, then Flush before reading results that other
 * threads deliver. The remaining tests give DecodeNative2Web and JsValue::Parse plain text and
 * need no browser.
 */
#include <gtest/gtest.h>

#include <thread>

#include "cef_fixture.h"
#include "include/cef_v8.h"
#include "include/test/page_driver.h"
#include "support/Files.h"
#include "support/TempDir.h"

using ceftest::JsValue;
using ceftestfx::CefTest;
using ceftestfx::Event;

namespace {

// Two scripts go in, but one of them calls native2web, so the journal of scripts holds both while
// the decoded messages and the page hold one. The page's callback fills pageGot on the renderer
// thread without a lock, which is why it is read only after Flush.
TEST_F(CefTest, ScriptsAreJournalledAndNative2WebMessagesDecoded) {
  std::vector<std::pair<std::string, DWORD>> pageGot;
  ceftest::SetPage("https://main.test/", {nullptr, [&](CefRefPtr<CefFrame>, const std::string& json) {
                                            pageGot.emplace_back(json, GetCurrentThreadId());
                                          }});
  Start();
  auto browser = OpenBrowser("https://main.test/index.html");
  ASSERT_TRUE(ceftest::WaitForLoad(browser));
  auto frame = browser->GetMainFrame();

  frame->ExecuteJavaScript("document.addEventListener('touchstart', function(e) {});", frame->GetURL(), 0);
  // A second thread makes this call so that the journal's thread ids can be told apart: scripts[0]
  // must carry the test's thread, scripts[1] another. The join comes before Flush, so the script
  // is already handed over when the flush begins, and it keeps the captured frame alive for the
  // thread.
  std::thread pool([&] {
    frame->ExecuteJavaScript("native2web({\"type\":\"window-max\",\"data\":{\"text\":\"下载成功\"}})", frame->GetURL(),
                             0);
  });
  pool.join();
  ASSERT_TRUE(ceftest::Flush());

  auto scripts = ceftest::Scripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0].frameUrl, "https://main.test/index.html");
  EXPECT_EQ(scripts[0].scriptUrl, "https://main.test/index.html");
  EXPECT_EQ(scripts[0].threadId, GetCurrentThreadId());
  EXPECT_NE(scripts[1].threadId, GetCurrentThreadId());
  EXPECT_EQ(scripts[1].frameId, frame->GetIdentifier());
  std::string json = "{\"type\":\"window-max\",\"data\":{\"text\":\"下载成功\"}}";
  EXPECT_EQ(ceftest::Native2Web(browser), std::vector<std::string>{json});
  EXPECT_EQ(ceftest::WaitForNative2Web("window-max", 1000), json);
  // No window-min message was sent, so the wait must end empty; its short bound keeps the expected
  // miss from slowing the test.
  EXPECT_FALSE(ceftest::WaitForNative2Web("window-min", 10));
  ASSERT_EQ(pageGot.size(), 1u);
  EXPECT_EQ(pageGot[0].first, json);
  EXPECT_EQ(pageGot[0].second, ceftest::RendererThreadId());
}

// The product keeps no journal: while no test asks for it, scripts and
// process messages leave nothing behind, and they still reach the page.
TEST_F(CefTest, NothingIsJournalledWhileNoTestAsksForIt) {
  std::vector<std::string> pageGot;
  ceftest::SetPage("https://main.test/", {nullptr, [&](CefRefPtr<CefFrame>, const std::string& json) {
                                            pageGot.push_back(json);
                                          }});
  Start();
  auto browser = OpenBrowser("https://main.test/index.html");
  ASSERT_TRUE(ceftest::WaitForLoad(browser));
  auto frame = browser->GetMainFrame();
  // Cleared after the load and before the journal is switched off, so that the zero counts below
  // speak only of the script and the message that follow.
  ceftest::ClearJournal();
  ceftest::KeepJournal(false);
  frame->ExecuteJavaScript("native2web({\"type\":\"window-max\"})", frame->GetURL(), 0);
  ASSERT_TRUE(ceftest::RunOnUiThread([&] { frame->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("ping")); }));
  ASSERT_TRUE(ceftest::Flush());
  // The counts are taken while the journal is still off; it is switched on again before they are
  // compared, so a failed expectation here does not leave it off for later tests.
  const size_t scripts = ceftest::Scripts().size(), messages = ceftest::ProcessMessages().size();
  ceftest::KeepJournal(true);  // as every test program has it
  EXPECT_EQ(scripts, 0u);
  EXPECT_EQ(messages, 0u);
  EXPECT_EQ(pageGot, std::vector<std::string>{"{\"type\":\"window-max\"}"});
}

// The argument comes back exactly as written, inner spaces included, and a bracket or semicolon
// inside a string does not end the call. Spaces around the call, a window. prefix and a closing
// semicolon are accepted. Text that is anything other than one complete call gives nullopt: two
// calls, no argument, another function, a missing bracket, or a call behind an if.
TEST(CefNative2WebDecoding, TakesTheArgumentOfASingleCall) {
  struct Case {
    std::string script;
    std::optional<std::string> json;
  } cases[] = {
      {"native2web({\"type\":\"a\"})", "{\"type\":\"a\"}"},
      {"  window.native2web( {\"type\" : \"a\", \"n\": [1, 2.5, true, null]} ) ; ",
       "{\"type\" : \"a\", \"n\": [1, 2.5, true, null]}"},
      {"native2web({\"s\":\"a) b; c\"})", "{\"s\":\"a) b; c\"}"},
      {"native2web({\"type\":\"a\"}); native2web({})", std::nullopt},
      {"native2web()", std::nullopt},
      {"web2native('{}')", std::nullopt},
      {"native2web({\"type\":\"a\"}", std::nullopt},
      {"if (x) native2web({})", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(ceftest::DecodeNative2Web(c.script), c.json) << c.script;
}

TEST(CefScriptValues, ParseLiteralsAsAPageWould) {
  auto v =
      JsValue::Parse("{type: 'get', data: {key: \"sys_locale\", n: -3, esc: 'a\\'b\\u4e0b\\n'}, list: [1, {}, []],}");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Json(),
            "{\"type\":\"get\",\"data\":{\"key\":\"sys_locale\",\"n\":-3,\"esc\":\"a'b\xE4\xB8\x8B\\u000a\"},"
            "\"list\":[1,{},[]]}");
  EXPECT_EQ(v->Find("data")->Find("n")->AsNumber(), -3);
  // A key without a value and a bare word are both refused, so Parse returns nothing instead of a
  // partial value.
  EXPECT_FALSE(JsValue::Parse("{\"a\":}"));
  EXPECT_FALSE(JsValue::Parse("hello"));
  // The two escapes are a surrogate pair and must be joined into the single character U+1F600,
  // four bytes in UTF-8, not converted one by one.
  EXPECT_EQ(JsValue::Parse("'\\uD83D\\uDE00'")->AsString(), "\xF0\x9F\x98\x80");
}

// Arrays and objects nest at most 1000 levels, as in the client's JSON object;
// deeper text is refused with a line on stderr, however deep it goes.
TEST(CefScriptValues, NestingDeeperThanTheBoundIsRefused) {
  // Wraps the number 1 in the given number of levels: nested("[", "]", 2) gives [[1]].
  auto nested = [](const std::string& open, const std::string& close, int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += "1";
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  struct Case {
    std::string text;
    bool parsed;
  };
  // Arrays and objects count towards one shared depth: 501 pairs of an array holding an object
  // make 1002 levels and are refused. The last text never closes its brackets, so the refusal has
  // to come on the way down.
  for (const Case& c : {Case{nested("[", "]", 1000), true}, Case{nested("{\"a\":", "}", 1000), true},
                        Case{nested("[", "]", 1001), false}, Case{nested("[{\"k\":", "}]", 501), false},
                        Case{nested("[", "]", 300000), false}, Case{std::string(300000, '['), false}}) {
    testing::internal::CaptureStderr();
    const bool parsed = JsValue::Parse(c.text).has_value();
    const std::string said = testing::internal::GetCapturedStderr();
    // A failure prints the length and not the text, which can run to 600001 characters.
    EXPECT_EQ(parsed, c.parsed) << c.text.size();
    EXPECT_EQ(said.find("nested deeper than 1000 levels refused") != std::string::npos, !c.parsed) << said;
  }
  // A page's script of calls has the same bound.
  EXPECT_TRUE(ceftest::DecodeNative2Web("native2web(" + nested("[", "]", 999) + ")").has_value());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ceftest::DecodeNative2Web("native2web(" + nested("[", "]", 300000) + ")").has_value());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nested deeper"), std::string::npos);
}

// The handler finds its frame through the current V8 context, so it must run on the renderer
// thread inside the page's context; the recorded frame and thread ids check both. The function is
// put into app->functions before Start, ahead of the page whose context receives it.
TEST_F(CefTest, WindowFunctionsBoundInOnContextCreatedAnswerThePage) {
  std::vector<std::pair<int64_t, DWORD>> calls;
  app->functions["where"] = [&](const CefV8ValueList&, CefRefPtr<CefV8Value>& retval, CefString&) {
    auto context = CefV8Context::GetCurrentContext();
    calls.emplace_back(context ? context->GetFrame()->GetIdentifier() : -1, GetCurrentThreadId());
    retval = CefV8Value::CreateString(context->GetFrame()->GetURL());
    return true;
  };
  Start();
  auto browser = OpenBrowser("https://main.test/");
  ASSERT_TRUE(ceftest::WaitForLoad(browser));

  auto r = ceftest::CallFunction(browser, "where", {});
  EXPECT_TRUE(r.found && r.handled);
  EXPECT_EQ(r.value, JsValue("https://main.test/"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, browser->GetMainFrame()->GetIdentifier());
  EXPECT_EQ(calls[0].second, ceftest::RendererThreadId());

  // found tells whether the window has such a function, handled is what its handler returned. The
  // two differ for web2native without arguments, which exists but declines the call. A call that
  // throws still counts as handled and carries its text in exception.
  struct Case {
    std::string function;
    std::vector<JsValue> args;
    bool found, handled;
    JsValue value;
    std::string exception;
  } cases[] = {
      {"echo", {"héllo 下载"}, true, true, "héllo 下载", ""},
      {"echo", {7}, true, true, 7, ""},
      {"echo",
       {JsValue::Parse("{\"a\":[1,\"x\"]}").value()},
       true,
       true,
       JsValue::Parse("{\"a\":[1,\"x\"]}").value(),
       ""},
      {"web2native", {}, true, false, JsValue(), ""},
      {"web2native", {"throw"}, true, true, JsValue(), "bad call"},
      {"web2native", {"{\"type\":\"window-min\"}"}, true, true, 1, ""},
      {"missing", {"x"}, false, false, JsValue(), ""},
  };
  for (auto& c : cases) {
    auto got = ceftest::CallFunction(browser, c.function, c.args);
    EXPECT_EQ(got.found, c.found) << c.function;
    EXPECT_EQ(got.handled, c.handled) << c.function;
    EXPECT_EQ(got.value, c.value) << c.function << " gave " << got.value.Json();
    EXPECT_EQ(got.exception, c.exception) << c.function;
  }
}

TEST_F(CefTest, ProcessMessagesReachTheOtherSideWithTheirFrame) {
  Start();
  auto browser = OpenBrowser("https://main.test/");
  ASSERT_TRUE(ceftest::WaitForLoad(browser));
  auto main = browser->GetMainFrame();
  auto child = ceftest::AddFrame(browser, "ad", "https://other.test/frame");
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->IsMain());
  EXPECT_EQ(child->GetParent()->GetIdentifier(), main->GetIdentifier());
  EXPECT_EQ(browser->GetFrameCount(), 2u);

  // Each call returns 1 to the script at once, whereas the messages it sends are read from the
  // client only after the Flush.
  for (auto& text : {"first", "second"}) EXPECT_EQ(ceftest::CallFunction(main, "web2native", {text}).value, JsValue(1));
  EXPECT_EQ(ceftest::CallFunction(child, "web2native", {"from-child"}).value, JsValue(1));
  ASSERT_TRUE(ceftest::Flush());

  auto got = client->Messages();
  ASSERT_EQ(got.size(), 3u);
  // These hold for messages from the main frame and the sub-frame alike: sent by the renderer,
  // read-only on arrival, and received on the UI thread.
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, "web2native");
    EXPECT_EQ(got[i].source, PID_RENDERER);
    EXPECT_TRUE(got[i].readOnly);
    EXPECT_EQ(got[i].thread, ceftest::UiThreadId());
  }
  EXPECT_EQ(got[0].args, std::vector<std::string>{"first"});
  EXPECT_EQ(got[1].args, std::vector<std::string>{"second"});
  EXPECT_EQ(got[0].frameId, main->GetIdentifier());
  EXPECT_EQ(got[0].frameUrl, "https://main.test/");
  EXPECT_EQ(got[2].frameId, child->GetIdentifier());
  EXPECT_EQ(got[2].frameUrl, "https://other.test/frame");
  auto journal = ceftest::ProcessMessages();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[2].target, PID_BROWSER);
  EXPECT_EQ(journal[2].args, std::vector<std::string>{"from-child"});

  // The other way: from the browser side to the render side of a frame.
  ASSERT_TRUE(ceftest::RunOnUiThread([&] {
    // The integer is journalled as text, so the last entry's arguments are compared with "5". In
    // the logged line, the 0 after "from" is PID_BROWSER, the sending side.
    auto m = CefProcessMessage::Create("ping");
    m->GetArgumentList()->SetInt(0, 5);
    main->SendProcessMessage(PID_RENDERER, m);
  }));
  ASSERT_TRUE(ceftest::Flush());
  Event e;
  ASSERT_TRUE(log.Find("RendererGot ping from 0 frame " + std::to_string(main->GetIdentifier()), &e));
  EXPECT_EQ(e.thread, ceftest::RendererThreadId());
  EXPECT_EQ(ceftest::ProcessMessages().back().args, std::vector<std::string>{"5"});

  // A new main document drops the sub-frames.
  ASSERT_TRUE(ceftest::Load(browser, "https://main.test/next"));
  // The test still holds a reference to the child, so the object outlives its frame; it must
  // report itself invalid, and a call through it must find no function.
  EXPECT_FALSE(child->IsValid());
  EXPECT_EQ(browser->GetFrameCount(), 1u);
  EXPECT_FALSE(ceftest::CallFunction(child, "web2native", {"late"}).found);
}

TEST_F(CefTest, ScriptThatCallsAWindowFunctionRunsIt) {
  Start();
  auto browser = OpenBrowser("https://main.test/");
  ASSERT_TRUE(ceftest::WaitForLoad(browser));
  auto frame = browser->GetMainFrame();
  frame->ExecuteJavaScript("web2native('{\"type\":\"set_db_path\",\"db_path\":\"1\"}')", frame->GetURL(), 0);
  // The unknown function ends the script where it stands, so the web2native call after it must not
  // run. That leaves one message in all, the one from the first script.
  frame->ExecuteJavaScript("unknownFunction('x'); web2native('never')", frame->GetURL(), 0);
  ASSERT_TRUE(ceftest::Flush());
  auto got = client->Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, std::vector<std::string>{"{\"type\":\"set_db_path\",\"db_path\":\"1\"}"});
}

// The page's first callback calls web2native as soon as the page is ready, and the message must
// reach the client before the load's end is logged.
TEST_F(CefTest, APageCallsWindowFunctionsWhenItIsReady) {
  ceftest::SetPage("https://main.test/", {[](CefRefPtr<CefFrame> frame) {
                                            auto r = ceftest::CallFunction(frame, "web2native",
                                                                           {"{\"type\":\"page-loaded\"}"});
                                            EXPECT_EQ(r.value, JsValue(1));
                                          },
                                          nullptr});
  Start();
  auto browser = OpenBrowser("https://main.test/");
  ASSERT_TRUE(ceftest::WaitForLoad(browser));
  ASSERT_TRUE(ceftest::Flush());
  ASSERT_EQ(client->Messages().size(), 1u);
  EXPECT_EQ(client->Messages()[0].args[0], "{\"type\":\"page-loaded\"}");
  // The page spoke before its load ended.
  auto texts = log.Texts();
  // If the message was not logged, find gives end(), which is not less than any position, so the
  // comparison below fails as it should.
  auto message = std::find(texts.begin(), texts.end(), "Message web2native");
  auto end = std::find(texts.begin(), texts.end(), "LoadEnd 200 https://main.test/");
  EXPECT_LT(message, end);
}

// Of three script elements only the last may send a message: the first has a src, so its inline
// text is ignored, and the second defines a function that nobody calls.
TEST_F(CefTest, ALocalPageRunsItsInlineCallsOfWindowFunctions) {
  tavro_test::TempDir dir;
  tavro_test::WriteFileBytes(dir.path() / "index.html",
                             "<html><head><script src=\"app.js\">web2native('not run')</script>\n"
                             "<script>function f() { web2native('not run either'); }</script>\n"
                             "<script type=\"text/javascript\">\n"
                             "  web2native('{\"type\":\"page-loaded\"}');\n</script></head></html>");
  Start();
  auto browser = OpenBrowser(tavro_test::NarrowWinPath(dir.path() / "index.html"));
  ASSERT_TRUE(ceftest::WaitForLoad(browser));
  ASSERT_TRUE(ceftest::Flush());
  auto got = client->Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, std::vector<std::string>{"{\"type\":\"page-loaded\"}"});
}

}  // namespace
