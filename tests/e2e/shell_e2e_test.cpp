// The GTK shell with the embedded page, driven from inside: the GTK loop runs on the main
// thread while the test cases run on a worker thread and reach the pages through the
// shell's test hook. Run under Xvfb (tests/e2e/under_x.sh).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app_context.hpp"
#include "helpers/eventually.hpp"
#include "platform/event_batch.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/shell_core.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// These globals are shared by the GTK main thread and the worker running the cases. shell is set
// before the loop starts, and app is set in setup before the worker begins.
platform::gtk::GtkShell* shell = nullptr;
std::shared_ptr<platform::AppHandle> app;
int foreign_port = 0;
// Atomic because it is incremented on the loopback server's thread and read by the test thread.
std::atomic<int> foreign_requests{0};

// ready_mutex guards version_calls and loop_ended. ready_changed is notified whenever either
// changes.
std::mutex ready_mutex;
std::condition_variable ready_changed;
std::multiset<std::string> version_calls;  // windows whose page asked for the version
bool loop_ended = false;

// Runs on the main loop and waits for the result.
template <class F>
auto on_main(F work) -> decltype(work()) {
  // The task stays on this stack, which holds because get() blocks until it has run. Callers must
  // not already be on the main loop, or get() would block the loop that has to run the task.
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  platform::gtk::post_to_main([&task] { task(); });
  return result.get();
}

// Helpers every page script gets: `call` goes through the real bridge and never throws.
constexpr const char* kPrelude = R"js(
const call = async (cmd, args) => {
  try {
    const text = await window.webkit.messageHandlers.tarnvel.postMessage(JSON.stringify({cmd, args}));
    return {ok: JSON.parse(text)};
  } catch (e) {
    return {error: typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e)};
  }
};
)js";

// Runs `body` in the page of `label`; nothing when the page gave no answer in time.
std::optional<platform::Result<std::string>> run_script(const std::string& label,
                                                        const std::string& body) {
  // The promise is shared with the callback because the callback may fire after a timeout has made
  // run_script return. The shared pointer keeps the promise alive for it.
  auto done = std::make_shared<std::promise<platform::Result<std::string>>>();
  auto answer = done->get_future();
  platform::gtk::post_to_main([done, label, script = std::string(kPrelude) + body] {
    shell->run_in_page(label, script,
                       [done](platform::Result<std::string> result) { done->set_value(result); });
  });
  // A timeout gives nullopt, which stays distinct from a script that ran and failed.
  if (answer.wait_for(15s) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

json page(const std::string& label, const std::string& body) {
  auto result = run_script(label, body);
  // Both failures record a non-fatal failure and yield JSON null, so the calling test keeps
  // running and its comparisons fail on their own.
  if (!result) {
    ADD_FAILURE() << "no answer from the page of " << label;
    return nullptr;
  }
  if (!*result) {
    ADD_FAILURE() << "script failed in " << label << ": " << result->error().message();
    return nullptr;
  }
  return json::parse(**result);
}

// The page of `label` has loaded from the program and can reach the bridge. Asked before
// that, the script may fail or run in the blank document the view starts with.
bool page_ready(const std::string& label) {
  auto result = run_script(label, R"js(
    return location.href === 'app://localhost/index.html' && document.readyState === 'complete'
        && window.webkit?.messageHandlers?.tarnvel !== undefined;)js");
  // Only a successful result whose text is exactly "true" counts as ready.
  return result && *result && **result == "true";
}

json call(const std::string& label, const std::string& cmd, const json& args = json::object()) {
  // The command name and arguments are JSON-encoded into the script, so quotes in them cannot
  // break its syntax.
  return page(label, fmt::format("return await call({}, {});", json(cmd).dump(), args.dump()));
}

using test_helpers::eventually;

// Calls GTK, so it is only used inside on_main. If several windows share the title, the last one
// listed wins; with none it returns nullptr.
GtkWindow* toplevel_titled(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    const char* current = gtk_window_get_title(window);
    if (current != nullptr && title == current) found = window;
  }
  g_list_free(all);
  return found;
}

TEST(Shell, CreatesTheWindowsOfTheConfiguration) {
  EXPECT_EQ(call("main", "shell:windows"), json::parse(R"({"ok":["main","debug-console"]})"));

  struct Seen {
    bool main_exists, main_decorated, main_resizable, main_visible;
    int main_width, main_height, main_icon;
    bool console_exists, console_decorated, console_visible, console_realized;
  };
  // All GTK reads happen in one task on the main loop. Seen is value-initialised, so a missing
  // window leaves its fields false or zero.
  auto seen = on_main([] {
    Seen s{};
    if (auto* main = toplevel_titled("Tarnvel Launcher")) {
      s.main_exists = true;
      s.main_decorated = gtk_window_get_decorated(main);
      s.main_resizable = gtk_window_get_resizable(main);
      s.main_visible = gtk_widget_get_visible(GTK_WIDGET(main));
      GdkPixbuf* icon = gtk_window_get_icon(main);
      s.main_icon = icon != nullptr ? gdk_pixbuf_get_width(icon) : 0;
      gtk_window_get_size(main, &s.main_width, &s.main_height);
    }
    if (auto* console = toplevel_titled("Tarnvel Debug Console")) {
      s.console_exists = true;
      s.console_decorated = gtk_window_get_decorated(console);
      s.console_visible = gtk_widget_get_visible(GTK_WIDGET(console));
      s.console_realized = gtk_widget_get_realized(GTK_WIDGET(console));
    }
    return s;
  });
  ASSERT_TRUE(seen.main_exists);
  EXPECT_FALSE(seen.main_decorated);
  EXPECT_FALSE(seen.main_resizable);
  EXPECT_TRUE(seen.main_visible);
  EXPECT_EQ(seen.main_width, 1080);
  EXPECT_EQ(seen.main_height, 680);
  EXPECT_EQ(seen.main_icon, 512);
  ASSERT_TRUE(seen.console_exists);
  EXPECT_TRUE(seen.console_decorated);
  // The console is hidden yet realized: its window exists before it is ever shown.
  EXPECT_FALSE(seen.console_visible);
  EXPECT_TRUE(seen.console_realized);

  // Each page knows the window it runs in.
  EXPECT_EQ(page("main", "return window.__TARNVEL_WINDOW__;"), "main");
  EXPECT_EQ(page("debug-console", "return window.__TARNVEL_WINDOW__;"), "debug-console");
  EXPECT_EQ(page("main", "return location.href;"), "app://localhost/index.html");
  // ... and, drawn without a GPU, that it is drawn in software.
  const json drawn = platform::gtk::has_gpu_render_node() ? json(nullptr) : json("software");
  for (const char* label : {"main", "debug-console"}) {
    EXPECT_EQ(page(label, "return document.documentElement.dataset.rendering ?? null;"), drawn)
        << label;
  }
}

TEST(Shell, BridgeAnswersAndRejects) {
  EXPECT_EQ(call("main", "get_app_version"), json::parse(R"({"ok":"0.4.0"})"));
  EXPECT_EQ(call("debug-console", "get_app_version"), json::parse(R"({"ok":"0.4.0"})"));
  EXPECT_EQ(call("main", "no_such_command"),
            json::parse(R"({"error":"Command no_such_command not found"})"));
  EXPECT_EQ(call("main", "shell:close", {{"label", "main"}}),
            json::parse(R"({"error":"shell operation shell:close is not allowed"})"));
  // Arguments that are not an object are refused by the bridge before any command handler sees
  // them.
  EXPECT_EQ(page("main", "return await call('x', 'not an object').then(r => r);"),
            json::parse(R"({"error":"invalid bridge call: arguments not an object"})"));
}

TEST(Shell, EventsReachTheWindowsThatListen) {
  // Replaces the page's batch entry point so every delivered [name, payload] pair is kept in
  // window.__got.
  const char* capture = R"js(
    window.__got = [];
    window.__deliverBatch = (events) => window.__got.push(...JSON.parse(events));
    return 0;)js";
  page("main", capture);
  page("debug-console", capture);
  for (const char* label : {"main", "debug-console"}) {
    EXPECT_EQ(call(label, "shell:listen", {{"event", "x://sync"}}), json::parse(R"({"ok":null})"));
  }
  EXPECT_EQ(call("main", "shell:listen", {{"event", "x://all"}}), json::parse(R"({"ok":null})"));

  // From the page to one window, and from the back end to all and to one.
  EXPECT_EQ(call("main", "shell:emit_to",
                 {{"label", "debug-console"}, {"event", "x://sync"}, {"payload", {{"n", 1}}}}),
            json::parse(R"({"ok":null})"));
  ASSERT_TRUE(app->emit_all("x://all", 7).ok());
  auto main_window = app->get_window("main");
  ASSERT_NE(main_window, nullptr);
  ASSERT_TRUE(main_window->emit("x://sync", "two").ok());
  EXPECT_EQ(app->get_window("nowhere"), nullptr);

  auto main_expected = json::parse(R"([["x://all",7],["x://sync","two"]])");
  // A window's handle reaches every listener, the page's emit_to only its target.
  auto console_expected = json::parse(R"([["x://sync",{"n":1}],["x://sync","two"]])");
  EXPECT_TRUE(eventually([&] { return page("main", "return window.__got;") == main_expected; }))
      << page("main", "return window.__got;");
  EXPECT_TRUE(eventually([&] {
    return page("debug-console", "return window.__got;") == console_expected;
  })) << page("debug-console", "return window.__got;");

  // After unlistening nothing more arrives.
  call("main", "shell:unlisten", {{"event", "x://all"}});
  ASSERT_TRUE(app->emit_all("x://all", 8).ok());
  // Absence cannot be polled for, so a fixed wait gives event 8 time to arrive if it were going
  // to.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(page("main", "return window.__got;"), main_expected);
}

// A burst from a back-end thread: every event reaches the page in order, in bounded
// batches; a command answers while the page still holds the burst's first batch (so it
// cannot have waited for the backlog); the queues empty.
TEST(Shell, BurstOfEventsArrivesWholeWithoutHoldingUpAnswers) {
  constexpr int kBurst = 100000;
  // The first batch's promise stays pending until __burstRelease is called; later batches answer
  // at once. disorder counts payloads whose index differs from the running count.
  page("main", R"js(
    window.__burst = {count: 0, disorder: 0, batches: 0, largest: 0};
    window.__deliverBatch = (text) => {
      const events = JSON.parse(text), b = window.__burst;
      b.batches += 1;
      b.largest = Math.max(b.largest, events.length);
      for (const [name, payload] of events) {
        if (name !== 'x://burst') continue;
        if (payload.i !== b.count) b.disorder += 1;
        b.count += 1;
      }
      if (b.batches > 1) return events.length;
      return new Promise((resolve) => { window.__burstRelease = () => resolve(events.length); });
    };
    return 0;)js");
  ASSERT_EQ(call("main", "shell:listen", {{"event", "x://burst"}}), json::parse(R"({"ok":null})"));
  auto before = on_main([] { return shell->event_stats(); });

  const std::string pad(200, 'p');
  for (int i = 0; i < kBurst; ++i)
    ASSERT_TRUE(app->emit_all("x://burst", {{"i", i}, {"pad", pad}}).ok());
  // Exactly one batch means the page now holds the first batch unanswered.
  ASSERT_TRUE(eventually([] { return page("main", "return window.__burst.batches;") == 1; }));
  auto answered = page("main", R"js(
    const answer = await call('get_app_version', {});
    const seen = window.__burst.count;
    window.__burstRelease();
    return {answer, seen};)js");
  EXPECT_EQ(answered["answer"], json::parse(R"({"ok":"0.4.0"})"));
  // seen is read while the first batch is still held, so a count below kBurst shows the answer did
  // not wait for the backlog.
  EXPECT_LT(answered["seen"].get<int>(), kBurst) << "the answer waited for the whole backlog";

  EXPECT_TRUE(eventually([&] { return page("main", "return window.__burst.count;") == kBurst; },
                         60s, 100ms))
      << page("main", "return window.__burst;");
  auto seen = page("main", "return window.__burst;");
  EXPECT_EQ(seen["disorder"], 0);
  EXPECT_LE(seen["largest"].get<std::size_t>(), platform::kBatchMaxEvents);
  auto after = on_main([] { return shell->event_stats(); });
  EXPECT_EQ(after.queued, 0u);
  EXPECT_EQ(after.waiting, 0u);
  // Full batches would need at least kBurst / kBatchMaxEvents of them. The upper bound of kBurst /
  // 10 = 10000 requires an average above 10 events per batch.
  EXPECT_GE(after.batches - before.batches,
            static_cast<std::size_t>(kBurst) / platform::kBatchMaxEvents);
  EXPECT_LT(after.batches - before.batches, static_cast<std::size_t>(kBurst) / 10);
  call("main", "shell:unlisten", {{"event", "x://burst"}});
}

// A page that takes no events while an install sends records and lines of about 1 KiB
// (its batch stays unanswered until released): what waits for it stays bounded, and once
// it takes events again it gets the present at once, every other event in order.
TEST(Shell, ABusyPageHoldsABoundedBacklogAndCatchesUpToThePresent) {
  // Every batch stays pending until release() is called. After that, held is false and later
  // batches are answered with 0 at once.
  page("main", R"js(
    window.__busy = {got: [], batches: 0, held: true};
    window.__deliverBatch = (text) => {
      const b = window.__busy;
      b.got.push(...JSON.parse(text));
      b.batches += 1;
      if (!b.held) return 0;
      return new Promise((resolve) => { b.release = () => { b.held = false; resolve(0); }; });
    };
    return 0;)js");
  for (const char* event :
       {"launcher://progress", "launcher-progress", "launcher://log", "x://keep"})
    ASSERT_EQ(call("main", "shell:listen", {{"event", event}}), json::parse(R"({"ok":null})"));
  // The single -1 event becomes the first batch, which the page holds. Everything sent afterwards
  // has to wait.
  ASSERT_TRUE(app->emit_all("x://keep", -1).ok());
  ASSERT_TRUE(eventually([] { return page("main", "return window.__busy.batches;") == 1; }));

  constexpr int kRecords = 50000;
  const std::string pad(1000, 'p');
  auto main_window = app->get_window("main");
  ASSERT_NE(main_window, nullptr);
  std::size_t most_waiting_bytes = 0;
  for (int i = 0; i < kRecords; ++i) {
    const json record = {{"stage", "install"}, {"percent", 1}, {"detail", pad}, {"seq", i}};
    for (const char* name : {"launcher://progress", "launcher-progress"}) {
      // Each progress name goes out twice per record, once through the window handle and once to
      // all windows, so four records of about 1 KiB are sent per step.
      ASSERT_TRUE(main_window->emit(name, record).ok());
      ASSERT_TRUE(app->emit_all(name, record).ok());
    }
    ASSERT_TRUE(app->emit_all("launcher://log", pad + std::to_string(i)).ok());
    // Fires for i = 0, 5000, …, 45000: ten events in all.
    if (i % 5000 == 0) {
      ASSERT_TRUE(app->emit_all("x://keep", i).ok());
    }
    if (i % 5000 == 4999) {
      // waiting_bytes is sampled every 5000 steps, at i = 4999, 9999 and so on.
      most_waiting_bytes =
          std::max(most_waiting_bytes, on_main([] { return shell->event_stats().waiting_bytes; }));
    }
  }
  ASSERT_TRUE(eventually([] { return on_main([] { return shell->event_stats().queued == 0; }); }));
  auto held = on_main([] { return shell->event_stats(); });
  // About 5 KiB is sent per step over 50000 steps, roughly 250 MB in all, yet what waits stays
  // under 1 MiB.
  EXPECT_LT(most_waiting_bytes, 1u << 20);
  EXPECT_LT(held.waiting_bytes, 1u << 20);
  EXPECT_EQ(held.waiting, 2u + 80u + kRecords / 5000);

  page("main", "window.__busy.release(); return 0;");
  // Done only when nothing waits and the page has released its held batch.
  ASSERT_TRUE(eventually([] {
    return on_main([] { return shell->event_stats().waiting == 0; }) &&
           page("main", "return window.__busy.held;") == false;
  }));
  auto got = page("main", "return window.__busy.got;");
  std::vector<int> kept;
  std::vector<json> records;
  std::vector<std::string> lines;
  for (const auto& item : got) {
    const auto name = item[0].get<std::string>();
    if (name == "x://keep") kept.push_back(item[1].get<int>());
    if (name == "launcher://log") lines.push_back(item[1].get<std::string>());
    if (name == "launcher://progress" || name == "launcher-progress") records.push_back(item[1]);
  }
  // Expected: -1, 0, 5000, …, 45000, all present and in order.
  std::vector<int> expected_kept{-1};
  for (int i = 0; i < kRecords; i += 5000) expected_kept.push_back(i);
  EXPECT_EQ(kept, expected_kept);
  ASSERT_EQ(lines.size(), 80u);
  // The kept lines end with the newest one sent.
  EXPECT_EQ(lines.back(), pad + std::to_string(kRecords - 1));
  ASSERT_EQ(records.size(), 2u);
  // Each of the two progress records kept is the last one, seq 49999.
  for (const auto& record : records) EXPECT_EQ(record["seq"], kRecords - 1);
  call("main", "shell:unlisten", {{"event", "x://keep"}});
}

TEST(Shell, WindowOperations) {
  EXPECT_EQ(call("main", "shell:set_title", {{"label", "debug-console"}, {"title", "Debug 2"}}),
            json::parse(R"({"ok":null})"));
  EXPECT_EQ(call("main", "shell:show", {{"label", "debug-console"}}),
            json::parse(R"({"ok":null})"));
  EXPECT_EQ(call("main", "shell:set_focus", {{"label", "debug-console"}}),
            json::parse(R"({"ok":null})"));
  EXPECT_TRUE(eventually([] {
    return on_main([] {
      auto* console = toplevel_titled("Debug 2");
      return console != nullptr && gtk_widget_get_visible(GTK_WIDGET(console));
    });
  }));
  // Hiding goes through the back-end handle, not the page.
  ASSERT_TRUE(app->get_window("debug-console")->hide().ok());
  EXPECT_TRUE(eventually([] {
    return on_main([] { return !gtk_widget_get_visible(GTK_WIDGET(toplevel_titled("Debug 2"))); });
  }));
  // The original title is restored because later tests find the console by "Tarnvel Debug
  // Console".
  call("main", "shell:set_title", {{"label", "debug-console"}, {"title", "Tarnvel Debug Console"}});
  EXPECT_EQ(call("main", "shell:show", {{"label", "nowhere"}}),
            json::parse(R"({"error":"window nowhere not found"})"));
}

TEST(Shell, DragMovesTheWindowWithThePointer) {
  auto position = [] {
    return on_main([] {
      int x = 0;
      int y = 0;
      // Reads GTK state, so it runs on the main loop.
      gtk_window_get_position(toplevel_titled("Tarnvel Launcher"), &x, &y);
      return std::pair(x, y);
    });
  };
  auto [x0, y0] = position();
  // The button is held down inside the page, as on the page's own title bar.
  ASSERT_EQ(
      std::system(fmt::format("xdotool mousemove {} {} mousedown 1", x0 + 200, y0 + 20).c_str()),
      0);
  // Dragging starts while the button is already held inside the window. The sleeps give the drag
  // time to take hold before and after the pointer moves.
  ASSERT_TRUE(app->get_window("main")->start_dragging().ok());
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(std::system(fmt::format("xdotool mousemove {} {}", x0 + 260, y0 + 60).c_str()), 0);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
  // The window should move by exactly the pointer's offset: 260 − 200 = 60 across and 60 − 20 = 40
  // down.
  EXPECT_TRUE(eventually([&] { return position() == std::pair(x0 + 60, y0 + 40); }))
      << position().first << "," << position().second << " from " << x0 << "," << y0;
}

TEST(Shell, CreatesWebViewWindowsOfThePageOnly) {
  auto created = call("main", "shell:create_window",
                      {{"label", "extra"}, {"options", {{"title", "Extra"}, {"visible", false}}}});
  EXPECT_EQ(created, json::parse(R"({"ok":null})"));
  EXPECT_EQ(call("main", "shell:windows"),
            json::parse(R"({"ok":["main","debug-console","extra"]})"));
  // Its page runs and knows its label, and its calls reach the back end from "extra".
  ASSERT_TRUE(eventually([] { return page_ready("extra"); }, 20s, 50ms));
  EXPECT_EQ(page("extra", "return window.__TARNVEL_WINDOW__;"), "extra");
  EXPECT_EQ(call("extra", "get_app_version"), json::parse(R"({"ok":"0.4.0"})"));
  {
    std::lock_guard lock(ready_mutex);
    // The back-end handler recorded the label of the window the call came from.
    EXPECT_TRUE(version_calls.contains("extra"));
  }

  // Labels must be unique, and a window address must lie inside the page's own origin.
  EXPECT_EQ(call("main", "shell:create_window", {{"label", "extra"}}),
            json::parse(R"({"error":"a window with label extra already exists"})"));
  EXPECT_EQ(call("main", "shell:create_window",
                 {{"label", "remote"}, {"options", {{"url", "https://example.com/"}}}}),
            json::parse(R"({"error":"window address https://example.com/ is outside the page"})"));
}

TEST(Shell, RefusesNavigationToAnotherOrigin) {
  auto base = fmt::format("http://127.0.0.1:{}", foreign_port);
  // The loopback server answers (it is reachable), so only the shell can stop these.
  httplib::Client probe("127.0.0.1", foreign_port);
  // The probe path is not counted, so a successful probe shows the server answers without adding
  // to foreign_requests.
  ASSERT_TRUE(probe.Get("/reachable"));
  foreign_requests = 0;

  // Four ways out: an iframe, a link opening a new target, window.open and, next, a top-level
  // navigation.
  page("main", fmt::format(R"js(
    const frame = document.createElement('iframe');
    frame.src = '{0}/frame';
    document.body.appendChild(frame);
    const link = document.createElement('a');
    link.href = '{0}/link';
    link.target = '_blank';
    document.body.appendChild(link);
    link.click();
    window.open('{0}/popup');
    return 0;)js",
                           base));
  page("main", fmt::format("location.href = '{}/top'; return 0;", base));
  // Refused requests leave nothing to poll for, so fixed waits stand in before the counts are
  // read.
  std::this_thread::sleep_for(2s);
  page("main", "location.href = 'data:text/html,<p>elsewhere</p>'; return 0;");
  std::this_thread::sleep_for(1s);

  EXPECT_EQ(foreign_requests.load(), 0);
  EXPECT_EQ(page("main", "return location.href;"), "app://localhost/index.html");
  // No window was added by the link or by window.open.
  EXPECT_EQ(call("main", "shell:windows"),
            json::parse(R"({"ok":["main","debug-console","extra"]})"));
  // The page still works after the refusals.
  EXPECT_EQ(call("main", "get_app_version"), json::parse(R"({"ok":"0.4.0"})"));
}

// Answers the folder dialog once it is open: with `folder`, or cancels it. With `steer`
// off the dialog must come to show `folder` by itself (it was the starting folder).
bool answer_folder_dialog(std::optional<std::string> folder, bool steer = true) {
  return eventually([&] {
    return on_main([&] {
      GList* all = gtk_window_list_toplevels();
      GtkWidget* dialog = nullptr;
      for (GList* it = all; it != nullptr; it = it->next) {
        // The last visible file chooser dialog found among the toplevels is used.
        if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
          dialog = GTK_WIDGET(it->data);
        }
      }
      g_list_free(all);
      if (dialog == nullptr) return false;
      if (folder) {
        // The chooser loads a folder in the background: answer once it shows the folder.
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        char* current = gtk_file_chooser_get_current_folder(chooser);
        bool there = current != nullptr && *folder == current;
        g_free(current);
        if (!there) {
          // Steering sets the folder and returns false, so a later poll answers only once the
          // chooser really shows it.
          if (steer) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
          return false;
        }
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      } else {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      }
      return true;
    });
  });
}

TEST(Shell, FolderDialogRunsOnTheMainLoop) {
  auto dialog = shell->folder_dialog();
  // Asked on the main loop itself it cannot wait for the loop: no folder, no hang.
  EXPECT_EQ(on_main([&] { return dialog->pick_folder(std::nullopt); }), std::nullopt);

  // The dialog call blocks on a worker thread while the main loop keeps running the dialog that
  // answer_folder_dialog drives.
  auto cancelled =
      std::async(std::launch::async, [&] { return dialog->pick_folder(std::nullopt); });
  ASSERT_TRUE(answer_folder_dialog(std::nullopt));
  EXPECT_EQ(cancelled.get(), std::nullopt);

  auto folder = std::filesystem::temp_directory_path() / "tarnvel-folder-dialog";
  std::filesystem::create_directories(folder);
  auto chosen =
      std::async(std::launch::async, [&] { return dialog->pick_folder(folder.string()); });
  ASSERT_TRUE(answer_folder_dialog(folder.string(), /*steer=*/false))
      << "opens in the starting folder";
  EXPECT_EQ(chosen.get(), folder.string());
  // The folder sits in the shared temp directory, so it is removed afterwards.
  std::filesystem::remove_all(folder);
}

TEST(Shell, EndsWithTheLastWindowTheUserHasSeen) {
  // Once "debug-console" has been seen, closing "main" leaves the loop running.
  ASSERT_TRUE(app->get_window("debug-console")->show().ok());
  ASSERT_TRUE(eventually([] {
    return on_main([] {
      auto* console = toplevel_titled("Tarnvel Debug Console");
      // Mapped is the test's sign that the user has seen the console.
      return console != nullptr && gtk_widget_get_mapped(GTK_WIDGET(console));
    });
  }));
  ASSERT_TRUE(app->get_window("debug-console")->hide().ok());
  ASSERT_TRUE(app->get_window("main")->close().ok());
  EXPECT_TRUE(eventually([] { return app->get_window("main") == nullptr; }));
  // Gives the loop time to end if it were going to, before loop_ended is checked.
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(ready_mutex);
    EXPECT_FALSE(loop_ended);
  }
  // "extra" was never shown: it does not keep the application alive.
  ASSERT_TRUE(app->get_window("debug-console")->close().ok());
  std::unique_lock lock(ready_mutex);
  // main sets loop_ended only after run() returns, so waiting for it shows the loop ended on its
  // own.
  EXPECT_TRUE(ready_changed.wait_for(lock, 10s, [] { return loop_ended; }));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Set before the shell is created.
  setenv("TARNVEL_EPHEMERAL_WEB_DATA", "1", 1);

  httplib::Server foreign;
  foreign.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
    if (request.path != "/reachable") ++foreign_requests;
    response.set_content("<p>foreign</p>", "text/html");
  });
  // Binds a free port on loopback only. The listening thread then serves until stop().
  foreign_port = foreign.bind_to_any_port("127.0.0.1");
  std::thread server([&] { foreign.listen_after_bind(); });

  platform::gtk::GtkShell gtk_shell;
  shell = &gtk_shell;
  auto handler = [](const std::string& name, const json&, const std::string& window,
                    platform::Reply reply) {
    // Returning false leaves every other command unhandled, which the bridge reports as "Command …
    // not found".
    if (name != "get_app_version") return false;
    {
      std::lock_guard lock(ready_mutex);
      version_calls.insert(window);
    }
    ready_changed.notify_all();
    // The reply is JSON text, hence the quoted string.
    reply(std::string("\"0.4.0\""));
    return true;
  };

  int status = 1;
  std::thread cases;
  auto setup = [&](std::shared_ptr<platform::AppHandle> handle) -> platform::Status {
    app = std::move(handle);
    // The cases wait up to 60 s for both pages and then quit the loop from the main thread,
    // whether or not they ran.
    cases = std::thread([&] {
      bool ready =
          eventually([] { return page_ready("main") && page_ready("debug-console"); }, 60s, 50ms);
      if (!ready) {
        std::fprintf(stderr, "the pages did not start\n");
      } else {
        status = RUN_ALL_TESTS();
      }
      platform::gtk::post_to_main([] { gtk_main_quit(); });
    });
    return {};
  };
  // Blocks until the GTK loop ends, either after the last seen window closes or after the worker
  // posts the quit.
  auto run = gtk_shell.run(build_app_context(), handler, setup);
  {
    std::lock_guard lock(ready_mutex);
    loop_ended = true;
  }
  ready_changed.notify_all();
  if (cases.joinable()) cases.join();
  // listen blocks until stop(), so the server must be stopped before its thread is joined.
  foreign.stop();
  server.join();
  // A shell failure takes precedence over the test status.
  if (!run) {
    std::fprintf(stderr, "shell failed: %s\n", run.error().chain().c_str());
    return 1;
  }
  return status;
}
