/*
 * Holds one atomic pointer to the renderer's entry points, null until set; nothing is copied.
 */
#include "editing/render_entry.h"

#include <atomic>

namespace {
std::atomic<const renderentry_points*> g_entries{nullptr};
}

void SetRenderEntryPoints(const renderentry_points* entries) { g_entries.store(entries); }
const renderentry_points* GetRenderEntryPoints() { return g_entries.load(); }
