#include "main_thread.hpp"

#include <glib.h>

namespace quillpost::desktop {

void MainThreadJobs::post(std::function<void()> job) {
    GMainContext* context = g_main_context_default();
    if (g_main_context_is_owner(context)) {
        job();
        return;
    }
    if (ended()) return;
    // An idle source of its own: g_main_context_invoke would run the job here whenever the context is free.
    auto* boxed = new std::function<void()>(std::move(job));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
}

MainThreadJobs& main_thread_jobs() {
    static MainThreadJobs jobs;
    return jobs;
}

}  // namespace quillpost::desktop
