/*
 * Posts closures to the GLib main loop as one-shot idle sources, and records which thread runs
 * that loop.
 */
#include "platform/gtk/main_thread.hpp"

#include <atomic>
#include <thread>

#include <glib.h>

namespace platform::gtk {

namespace {

// A default-constructed id matches no thread, so on_main_thread is false everywhere until
// mark_main_thread runs.
std::atomic<std::thread::id> main_thread_id{};

// Runs the boxed closure once. Returning G_SOURCE_REMOVE drops the source, and GLib then calls
// destroy to free the box.
gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void post_to_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)),
                  destroy);
}

void post_to_main_idle(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_once, new std::function<void()>(std::move(work)),
                  destroy);
}

void mark_main_thread() {
  main_thread_id = std::this_thread::get_id();
}

bool on_main_thread() {
  return main_thread_id.load() == std::this_thread::get_id();
}

}  // namespace platform::gtk
