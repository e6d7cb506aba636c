#pragma once
// Hands work to the GTK main loop. GTK and WebKit may only be touched there.

#include <functional>

namespace platform::gtk {

// Queues `work` to run on the main loop (always queued, also when called from it).
void post_to_main(std::function<void()> work);

// Queues `work` below the toolkit's layout and painting: for bulk work (events to the
// pages) that must never keep a window from painting, however fast it keeps coming.
void post_to_main_idle(std::function<void()> work);

// Marks the calling thread as the one that runs the main loop.
void mark_main_thread();
bool on_main_thread();

}  // namespace platform::gtk
