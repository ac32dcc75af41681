/*
 * Drives a shell App from inside the test process and reads the outcome back through its handle
 * and its headless controls. The recurring shape is to build an App from the two-window context,
 * start it, queue work through the handle, call pump, then compare what the handlers recorded.
 * Where start and pump are used, nothing queued is served between pumps, so a check placed before
 * a pump sees the state before the work. Handlers write into locals captured by reference, which
 * must stay alive until the pump or the joined thread that serves them is done.
 */
#include "kivo/shell/shell.hpp"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "kivo/shell/headless.hpp"

using namespace kivo::shell;

namespace {

// The order of the windows matters: tests take the config of "main" as windows[0] and build that
// window themselves, while "auto" leaves create at its default and is there once the app has
// started.
Context basic_context() {
  Context c;
  WindowConfig main;
  main.label = "main";
  main.title = "Main";
  main.width = 800;
  main.height = 600;
  main.create = false;
  WindowConfig auto_made;
  auto_made.label = "auto";
  auto_made.visible = false;
  c.windows = {main, auto_made};
  // Four bytes for each pixel of a 4 x 4 image, so 64 bytes; the buffer's length has to agree with
  // the width and height given after it.
  c.default_window_icon = Image{std::vector<std::uint8_t>(4 * 4 * 4, 255), 4, 4};
  return c;
}

// Flattens events into text so that a whole run can be compared in one check. The code of an exit
// request is part of its text: exit(3) gives "exit_requested:3", and a request without a code
// gives "exit_requested:none".
std::vector<std::string> kinds(const std::vector<RunEvent>& evs) {
  std::vector<std::string> out;
  for (auto& e : evs) {
    switch (e.kind) {
      case RunEventKind::ready:
        out.push_back("ready");
        break;
      case RunEventKind::exit_requested:
        out.push_back("exit_requested:" + (e.code ? std::to_string(*e.code) : std::string("none")));
        break;
      case RunEventKind::exit:
        out.push_back("exit");
        break;
    }
  }
  return out;
}

}  // namespace

TEST(ShellLoop, RunsOnTheCallingThreadUntilAnExitWithACode) {
  std::vector<RunEvent> events;
  std::thread::id loop_thread, closure_thread, setup_thread;
  std::vector<std::string> order;
  auto app = Builder(basic_context())
                 .setup([&](App& a) -> std::expected<void, std::string> {
                   setup_thread = std::this_thread::get_id();
                   // Windows marked for automatic creation exist before the hook runs; the others do not.
                   EXPECT_TRUE(a.handle().get_window("auto"));
                   EXPECT_FALSE(a.handle().get_window("main"));
                   AppHandle h = a.handle();
                   // The thread is detached, so what it touches must outlive it. The handle is
                   // copied in because the hook's own h ends when the hook returns; closure_thread
                   // and order belong to the test, which stays inside run until the exit this
                   // thread asks for as its last step.
                   std::thread([h, &closure_thread, &order] {
                     // Posted ahead of the exit from the same thread, so the closure has to be
                     // served first. If the two calls were swapped, the loop could end before
                     // taking the closure, and this check could fail.
                     ASSERT_TRUE(h.run_on_main_thread([&] {
                       closure_thread = std::this_thread::get_id();
                       order.push_back("closure");
                     }));
                     h.exit(3);
                   }).detach();
                   // An empty expected<void> means success; the loop goes on to its ready event.
                   return {};
                 })
                 .build();
  ASSERT_TRUE(app);
  loop_thread = std::this_thread::get_id();
  int code = (*app)->run([&](const AppHandle&, const RunEvent& e) { events.push_back(e); });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(setup_thread, loop_thread);
  EXPECT_EQ(closure_thread, loop_thread);
  EXPECT_EQ(order, std::vector<std::string>{"closure"});
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"ready", "exit_requested:3", "exit"}));
  // Once the loop has ended, nothing more is accepted.
  EXPECT_FALSE((*app)->handle().run_on_main_thread([] {}));
}

TEST(ShellLoop, AnExitRequestWithoutACodeCanBeRefused) {
  auto app = *Builder(basic_context()).build();
  std::vector<RunEvent> events;
  app->start([&](const AppHandle&, const RunEvent& e) {
    events.push_back(e);
    // Tests whether a code is present, not its value: request_exit leaves the optional empty and
    // is refused, while exit(0) holds a 0, counts as having a code and goes through.
    if (e.kind == RunEventKind::exit_requested && !e.code) e.prevent_exit();
  });
  app->handle().request_exit();
  app->handle().request_exit();
  // pump yields no value while the loop lives on and the exit code once it has ended. Both refused
  // requests are served here, each raising its own event, and a refusal does not stop a later
  // exit.
  EXPECT_EQ(app->pump(), std::nullopt);
  EXPECT_FALSE(app->exited());
  app->handle().exit(0);
  EXPECT_EQ(app->pump(), 0);
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"ready", "exit_requested:none", "exit_requested:none",
                                                     "exit_requested:0", "exit"}));
}

TEST(ShellLoop, ASetupHookErrorPanicsWithItsText) {
  auto app =
      *Builder(basic_context())
           .setup([](App&) -> std::expected<void, std::string> { return std::unexpected(std::string("no tray")); })
           .build();
  // The hook runs inside start, not build, so the error surfaces here as a PanicError. FAIL covers
  // the case where start returns normally.
  try {
    app->start({});
    FAIL() << "expected a panic";
  } catch (const kivo::PanicError& e) {
    // Looks for the hook's text within the message, so wording put around it by the panic does not
    // matter.
    EXPECT_NE(std::string(e.what()).find("no tray"), std::string::npos);
  }
}

TEST(ShellWindows, CloseRequestsCanBePreventedOtherwiseTheWindowGoes) {
  std::vector<std::string> seen;
  auto app = *Builder(basic_context())
                  .on_window_event([&](const Window& w, const WindowEvent& e) {
                    if (e.kind == WindowEventKind::close_requested) {
                      seen.push_back("close:" + w.label());
                      // Only "main" refuses to close and hides instead. "auto" passes through the
                      // same handler untouched, which shows that the refusal holds for a single
                      // event and window.
                      if (w.label() == "main") {
                        e.prevent_close();
                        (void)w.hide();
                      }
                    }
                    if (e.kind == WindowEventKind::destroyed) seen.push_back("destroyed:" + w.label());
                  })
                  .build();
  app->start({});
  WindowConfig cfg = app->config().windows[0];
  // Built visible, so that the check after the pump can tell the handler's hide from a window that
  // was never shown.
  cfg.visible = true;
  ASSERT_TRUE(app->handle().build_window(cfg));
  auto hl = app->handle().headless();
  EXPECT_TRUE(hl.window("main")->visible);
  hl.close_request("main");
  hl.close_request("auto");
  app->pump();
  // There is no "destroyed:main": a prevented close ends at the request, whereas the unprevented
  // one goes on to remove the window, after which its label is no longer found.
  EXPECT_EQ(seen, (std::vector<std::string>{"close:main", "close:auto", "destroyed:auto"}));
  ASSERT_TRUE(hl.window("main"));
  EXPECT_FALSE(hl.window("main")->visible);
  EXPECT_FALSE(app->handle().get_window("auto"));
  EXPECT_EQ(hl.window_labels(), std::vector<std::string>{"main"});
  // A second window with a label in use is refused.
  EXPECT_FALSE(app->handle().build_window(cfg));
}

TEST(ShellWindows, GeometryIsPhysicalAndProgrammaticChangesRaiseEvents) {
  auto app = *Builder(basic_context()).build();
  auto hl = app->handle().headless();
  Monitor a{"a", {0, 0}, {1000, 800}, {0, 0}, {1000, 760}, 1.0};
  Monitor b{"b", {1000, 0}, {2000, 1200}, {1000, 40}, {2000, 1160}, 1.5};
  // The second argument is an index into the list, so 1 makes b the primary monitor. It is set
  // before the window is built because the scale and the centring are taken from it.
  hl.set_monitors({a, b}, 1);
  app->start({});
  WindowConfig cfg = app->config().windows[0];
  auto w = app->handle().build_window(cfg);
  ASSERT_TRUE(w);
  // Logical 800 x 600 at the primary monitor's scale 1.5, centred on its work area.
  EXPECT_EQ(*w->inner_size(), (PhysicalSize{1200, 900}));
  // The work area of b starts at (1000, 40) and measures 2000 x 1160. Centring 1200 x 900 leaves
  // (2000 - 1200) / 2 = 400 and (1160 - 900) / 2 = 130, giving (1400, 170). The full monitor
  // height of 1200 would have given another y.
  EXPECT_EQ(*w->outer_position(), (PhysicalPosition{1000 + 400, 40 + 130}));
  std::vector<std::string> evs;
  w->on_window_event([&](const Window&, const WindowEvent& e) {
    if (e.kind == WindowEventKind::moved) evs.push_back("moved " + std::to_string(e.position.x));
    if (e.kind == WindowEventKind::resized) evs.push_back("resized " + std::to_string(e.size.width));
  });
  // Both values are physical and are not scaled, though the window was built at scale 1.5: the
  // events report 10 and 300 unchanged. The new position also puts the window on monitor a, which
  // the maximize below relies on.
  ASSERT_TRUE(w->set_position({10, 10}));
  ASSERT_TRUE(w->set_size({300, 200}));
  app->pump();
  EXPECT_EQ(evs, (std::vector<std::string>{"moved 10", "resized 300"}));
  EXPECT_EQ((*w->current_monitor())->name, "a");
  // A maximized window reaches this many pixels past the work area on each side. With 2 and the
  // 1000 x 760 work area of a, the position becomes (-2, -2) and the size 1000 + 4 by 760 + 4.
  hl.set_maximize_overshoot(2);
  ASSERT_TRUE(w->maximize());
  EXPECT_TRUE(*w->is_maximized());
  EXPECT_EQ(*w->inner_position(), (PhysicalPosition{-2, -2}));
  EXPECT_EQ(*w->inner_size(), (PhysicalSize{1004, 764}));
  hl.unmaximize_window("main");
  // The size from before the maximize comes back, not the one the window was built with.
  EXPECT_EQ(*w->inner_size(), (PhysicalSize{300, 200}));
  EXPECT_EQ(w->available_monitors()->size(), 2u);
  EXPECT_EQ((*w->primary_monitor())->name, "b");
  hl.set_monitors({a}, std::nullopt);
  // Two different outcomes: here the query succeeds and holds no monitor, so the outer result is
  // dereferenced first; with the fault set below, the query itself fails.
  EXPECT_FALSE(*w->primary_monitor());
  hl.change_faults([](auto& f) { f.monitors = true; });
  EXPECT_FALSE(w->available_monitors());
}

TEST(ShellFaults, InjectedFaultsFailTheirOperationWithTheShellsText) {
  auto app = *Builder(basic_context()).build();
  auto hl = app->handle().headless();
  // Successive change_faults calls add up, since each edits the faults already set. Some faults
  // are keyed, here by window label, menu item id or thread name, and strike only that key; others
  // are plain switches. They are set before start so that they are in place for the operations
  // below.
  hl.change_faults([](auto& f) { f.build_window.insert("main"); });
  hl.change_faults([](auto& f) { f.native_handle.insert("auto"); });
  hl.change_faults([](auto& f) { f.menu_item.insert("quit"); });
  hl.change_faults([](auto& f) { f.tray_icon = true; });
  hl.change_faults([](auto& f) { f.spawn.insert("kivo-x"); });
  app->start({});
  auto h = app->handle();
  auto w = h.build_window(app->config().windows[0]);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text, "the window main could not be created");
  // The window "auto" was still created by start: its fault hits the request for the handle, not
  // the making of the window.
  EXPECT_FALSE(h.get_window("auto")->native_handle());
  EXPECT_FALSE(h.new_menu_item("quit", "Quit", true));
  EXPECT_TRUE(h.new_menu_item("open", "Open", true));
  EXPECT_FALSE(h.build_tray_icon({}));
  auto t = spawn_thread(h, "kivo-x", [] {});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind(), kivo::CoreErrorKind::os_refused);
  // Written on the spawned thread and read here after join; the second name shows that the spawn
  // fault strikes "kivo-x" alone.
  std::atomic<bool> ran{false};
  auto t2 = spawn_thread(h, "kivo-y", [&] { ran = true; });
  ASSERT_TRUE(t2);
  t2->join();
  EXPECT_TRUE(ran);
}

TEST(ShellTray, MenuAndIconEventsReachTheirHandlersOnTheLoop) {
  auto app = *Builder(basic_context()).build();
  app->start({});
  auto h = app->handle();
  auto open = *h.new_menu_item("open", "Open", true);
  auto stop = *h.new_menu_item("stop", "Stop", false);
  std::vector<std::string> seen;
  TrayIconConfig cfg;
  cfg.id = "main";
  cfg.tooltip = "Tip";
  cfg.menu = *h.new_menu({open, stop});
  // Decides what a left click does: with false, open_tray_menu reports false for the left button
  // and true for the right one.
  cfg.menu_on_left_click = false;
  cfg.on_menu_event = [&](const AppHandle&, const MenuEvent& e) { seen.push_back("menu " + e.id); };
  cfg.on_tray_icon_event = [&](const AppHandle&, const TrayIconEvent& e) {
    seen.push_back(std::string("icon ") + (e.button == MouseButton::left ? "left" : "right"));
  };
  ASSERT_TRUE(h.build_tray_icon(std::move(cfg)));
  auto hl = h.headless();
  EXPECT_FALSE(hl.open_tray_menu("main", MouseButton::left));
  EXPECT_TRUE(hl.open_tray_menu("main", MouseButton::right));
  hl.choose_menu_item("main", "open");
  hl.choose_menu_item("main", "stop");  // disabled: nothing happens
  // A left click that opens no menu still reaches the icon handler, hence "icon left" after the
  // pump.
  hl.click_tray("main", {TrayIconEventKind::click, MouseButton::left, ButtonState::up});
  EXPECT_TRUE(seen.empty());  // queued, not yet served
  app->pump();
  EXPECT_EQ(seen, (std::vector<std::string>{"menu open", "icon left"}));
  // The item was put into the menu before this change, yet the tray shows it: the handle kept here
  // and the entry in the tray's menu refer to one item. The snapshot below sees these changes
  // without another pump.
  ASSERT_TRUE(stop.set_enabled(true));
  ASSERT_TRUE(stop.set_text("Halt"));
  ASSERT_TRUE(h.tray_by_id("main")->set_tooltip("Other"));
  auto snap = *hl.tray("main");
  EXPECT_EQ(snap.tooltip, "Other");
  ASSERT_EQ(snap.items.size(), 2u);
  EXPECT_EQ(snap.items[1].text, "Halt");
  EXPECT_TRUE(snap.items[1].enabled);
}

struct Counter {
  int n = 0;
};

TEST(ShellState, ManagedStateIsFoundByTypeAndManagedOnce) {
  Builder b(basic_context());
  b.manage(std::make_shared<Counter>(Counter{7}));
  // The type is the key, so a second Counter is refused even though it is another object with
  // another value. The 7 read back below shows that the first one stayed in place.
  EXPECT_THROW(b.manage(std::make_shared<Counter>()), kivo::PanicError);
  auto app = *b.build();
  EXPECT_EQ(app->handle().state<Counter>().n, 7);
  // For a type that was not managed, try_state answers with null, while state panics; use the
  // first where absence is expected.
  EXPECT_EQ(app->handle().try_state<std::string>(), nullptr);
  EXPECT_THROW(app->handle().state<std::string>(), kivo::PanicError);
}

TEST(ShellCommandsEvents, AnAsynchronousSchemeAnswersFromAnotherThreadWithAStreamedBody) {
  std::thread worker;
  auto app =
      *Builder(basic_context())
           .register_async_uri_scheme_protocol("kivo-media",
                                               [&](const AppHandle&, const UriRequest& r, UriResponder respond) {
                                                 // The request is passed by reference, so the thread
                                                 // takes its own copy of the uri, and the responder
                                                 // is moved in so that it can be called after the
                                                 // handler has returned.
                                                 worker = std::thread([uri = r.uri, respond = std::move(respond)] {
                                                   UriResponse res{200, {{"content-type", "audio/wav"}}, {}, {}, {}};
                                                   // Must agree with what the stream delivers: three
                                                   // pieces of the 16-byte uri make 48 bytes.
                                                   res.stream_length = 3 * uri.size();
                                                   // Called repeatedly for the next piece until it
                                                   // returns false. n counts the calls: 0, 1 and 2 each
                                                   // hand out the uri, and the fourth call ends the
                                                   // body. The lambda is mutable because the count
                                                   // lives in its capture.
                                                   res.stream = [uri, n = 0](std::string& piece) mutable {
                                                     if (n++ == 3) return false;
                                                     piece = uri;
                                                     return true;
                                                   };
                                                   respond(std::move(res));
                                                 });
                                               })
           .build();
  auto h = app->handle();
  std::optional<UriResponse> got;
  ASSERT_TRUE(h.handle_uri_request_async("kivo-media", {"GET", "kivo-media://x/1", {}, {}},
                                         [&](UriResponse r) { got = std::move(r); }));
  // Needed before got is read, since the worker writes it. It also leaves worker free for the
  // second request: assigning to a std::thread that is still joinable terminates the program.
  worker.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->stream_length, 3 * std::string("kivo-media://x/1").size());
  EXPECT_EQ(read_uri_body(*got), "kivo-media://x/1kivo-media://x/1kivo-media://x/1");
  // An unregistered scheme is turned down by the return value, and the responder is not called.
  EXPECT_FALSE(h.handle_uri_request_async("other", {}, [](UriResponse) { FAIL(); }));
  // The waiting form takes the same answer.
  auto waited = std::async(std::launch::async, [&] {
    // This form blocks until the responder has been called, so it runs in a task of its own. The
    // handler assigns worker within that task, which is why the join below comes after get.
    return h.handle_uri_request("kivo-media", {"GET", "u", {}, {}});
  });
  auto resp = waited.get();
  worker.join();
  ASSERT_TRUE(resp);
  EXPECT_EQ(read_uri_body(*resp), "uuu");
}

TEST(ShellCommandsEvents, CommandsRunOnTheLoopAndEventsReachListeners) {
  std::thread::id dispatch_thread;
  auto app = *Builder(basic_context())
                  .invoke_handler([&](const AppHandle& h, std::string_view name, const nlohmann::ordered_json& args) {
                    dispatch_thread = std::this_thread::get_id();
                    if (name == "echo") {
                      (void)h.emit("kivo://echo", args);
                      return CommandReply::success(args);
                    }
                    return CommandReply::failure("unknown command " + std::string(name));
                  })
                  .register_uri_scheme_protocol("kivo-media",
                                                [](const AppHandle&, const UriRequest& r) {
                                                  return UriResponse{206, {{"x", "y"}}, r.uri, {}, {}};
                                                })
                  .build();
  app->start({});
  auto h = app->handle();
  std::vector<std::string> heard;
  h.listen("kivo://echo",
           [&](std::string_view e, const nlohmann::ordered_json& p) { heard.push_back(std::string(e) + p.dump()); });
  std::vector<CommandReply> replies;
  // The calls come from another thread, but joining it only proves that they were queued. The
  // handler and the reply callbacks run in the pump below, on this thread, so the two vectors need
  // no lock.
  std::thread caller([&] {
    ASSERT_TRUE(h.invoke("echo", {{"a", 1}}, [&](const CommandReply& r) { replies.push_back(r); }));
    ASSERT_TRUE(h.invoke("nope", nullptr, [&](const CommandReply& r) { replies.push_back(r); }));
  });
  caller.join();
  app->pump();
  EXPECT_EQ(dispatch_thread, std::this_thread::get_id());
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(replies[0].value["a"], 1);
  EXPECT_FALSE(replies[1].ok);
  EXPECT_EQ(replies[1].value, "unknown command nope");
  // Only "echo" emits, and its listener hears the name and the arguments it was called with; the
  // failed command leaves no entry.
  EXPECT_EQ(heard, std::vector<std::string>{"kivo://echo{\"a\":1}"});
  h.headless().change_faults([](auto& f) { f.emit = true; });
  EXPECT_FALSE(h.emit("kivo://echo", 1));
  // Answered directly through the return value, with no pump in between.
  auto resp = h.handle_uri_request("kivo-media", {"GET", "kivo-media://x/1", {}, {}});
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 206);
  EXPECT_EQ(resp->body, "kivo-media://x/1");
  EXPECT_FALSE(h.handle_uri_request("other", {}));
}

TEST(ShellWindows, NativeHandlesComeFromTheWindowSystemWhichMayRefuse) {
  std::vector<std::string> asked;
  auto app = *Builder(basic_context())
                  .native_windows([&](const WindowConfig& c) -> NativeHandle {
                    asked.push_back(c.label);
                    // A handle of 0 stands for a refusal: the build fails and the window is not
                    // registered, as the lookup of "main" below confirms.
                    return c.label == "main" ? 0 : 0x4242;
                  })
                  .build();
  app->start({});
  EXPECT_EQ(*app->handle().get_window("auto")->native_handle(), 0x4242u);
  auto refused = app->handle().build_window(app->config().windows[0]);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the window system refused the window main");
  EXPECT_FALSE(app->handle().get_window("main"));
  EXPECT_EQ(asked, (std::vector<std::string>{"auto", "main"}));
}

TEST(ShellCommandsEvents, TextThatIsNotUtf8IsWrittenWithTheReplacementCharacter) {
  auto app = *Builder(basic_context())
                  .invoke_handler([](const AppHandle& h, std::string_view name, const nlohmann::ordered_json& args) {
                    // An exception leaving the handler does not end the loop; it becomes a failed
                    // reply that carries the command's name and the exception's text.
                    if (name == "throws") throw std::runtime_error("boom");
                    (void)h.emit("kivo://echo", args);
                    return CommandReply::success(args);
                  })
                  .build();
  app->start({});
  auto h = app->handle();
  std::vector<std::string> heard;
  h.listen("kivo://echo", [&](std::string_view, const nlohmann::ordered_json& p) { heard.push_back(p.dump()); });
  std::vector<CommandReply> replies;
  // Three ill-formed places: \xC3 opens a two-byte sequence that the space does not continue, \xFF
  // occurs nowhere in UTF-8, and \xFE sits in a key rather than a value. The json library reads
  // the outer list as an object because each entry is a pair starting with a string; {"\xFF", 1}
  // is no list of pairs and stays an array.
  const nlohmann::ordered_json args = {{"title", "bad \xC3 title"}, {"list", {"\xFF", 1}}, {"k\xFE", true}};
  ASSERT_TRUE(h.invoke("echo", args, [&](const CommandReply& r) { replies.push_back(r); }));
  ASSERT_TRUE(h.invoke("throws", nullptr, [&](const CommandReply& r) { replies.push_back(r); }));
  app->pump();
  ASSERT_EQ(replies.size(), 2u);
  // Each bad byte becomes EF BF BD, the UTF-8 form of U+FFFD, and the text around it is kept. dump
  // throws on ill-formed UTF-8 by default, so the replacement must have happened before this call.
  EXPECT_EQ(replies[0].value.dump(),
            "{\"title\":\"bad \xEF\xBF\xBD title\",\"list\":[\"\xEF\xBF\xBD\",1],\"k\xEF\xBF\xBD\":true}");
  EXPECT_EQ(heard, std::vector<std::string>{replies[0].value.dump()});
  EXPECT_FALSE(replies[1].ok);
  EXPECT_EQ(replies[1].value, "command throws failed: boom");
}

TEST(ShellCommandsEvents, ACallHandlerAnswersLaterFromAnotherThread) {
  std::vector<CommandCall> taken;
  auto app = *Builder(basic_context())
                  .call_handler([&](const AppHandle&, CommandCall call) {
                    // Returning false leaves the call unanswered by this handler, and the shell
                    // replies "not found" itself. Names are compared exactly, so "Later" is not
                    // "later". Returning true takes over the duty to respond, here by keeping the
                    // call in taken after the handler has ended.
                    if (call.command != "later") return false;
                    taken.push_back(std::move(call));
                    return true;
                  })
                  .build();
  app->start({});
  auto h = app->handle();
  std::vector<CommandReply> replies;
  ASSERT_TRUE(
      h.invoke_text("later", R"({"id":1,"id":2})", "hud", [&](const CommandReply& r) { replies.push_back(r); }));
  ASSERT_TRUE(h.invoke("Later", nullptr, [&](const CommandReply& r) { replies.push_back(r); }));
  app->pump();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].args, R"({"id":1,"id":2})");  // the text as sent, repeated key included
  EXPECT_EQ(taken[0].window, "hud");
  // The single reply belongs to the second call: a call that was taken does not hold up the ones
  // after it, so replies may arrive out of order.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(replies[0].value, "Command Later not found");
  // The reply is given as JSON text; json_text hands that text back as written, and value offers
  // the same content parsed.
  std::thread answerer([&] { taken[0].respond(CommandReply::success_json(R"({"a":[1,null]})")); });
  answerer.join();
  EXPECT_EQ(replies.size(), 1u);  // heard on the main thread only
  app->pump();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(replies[1].ok);
  EXPECT_EQ(replies[1].json_text(), R"({"a":[1,null]})");
  EXPECT_EQ(replies[1].value["a"][0], 1);
}
