#pragma once
// Hands work to the GTK main loop. GTK and WebKit may only be touched there.

#include <functional>

namespace platform::gtk {

// Queues `work` to run on the main loop (always queued, also when called from it).
void post_to_main(std::function<void()> work);

// Marks the calling thread as the one that runs the main loop.
void mark_main_thread();
bool on_main_thread();

}  // namespace platform::gtk
