// GTK 3 + WebKitGTK 4.1 window host, the Linux stand-in for the Windows window.
// Needs a display: newGtkHost gives nothing when gtk_init_check fails, which it
// does within milliseconds, so the caller can fall back to the headless host.
// A wake is one idle source (g_idle_add is thread-safe) that drains the queue
// on GTK's thread; terminate is gtk_main_quit.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <mutex>

#include "base/window_host.hpp"

namespace {

class GtkHost final : public WindowHost {
 public:
  // An idle source still pending would call a host that is gone the next time
  // anything iterates GTK's main context.
  ~GtkHost() override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_idle) g_source_remove(m_idle);
  }

  bool create(const WindowSettings& s) override {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), s.title.c_str());
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new();
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    // Software rendering: the page is static, and it saves about 60 MB.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, s.debug);
    if (!s.debug) g_signal_connect(view, "context-menu", G_CALLBACK(+[] { return TRUE; }), nullptr);

    if (s.resizable) {
      gtk_window_set_default_size(GTK_WINDOW(window), s.width, s.height);
    } else {
      // A window that cannot be resized ignores its default size: the content
      // asks for its size instead.
      gtk_widget_set_size_request(view, s.width, s.height);
      gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), s.url.c_str());
    return true;
  }

 protected:
  void runLoop() override { gtk_main(); }

  // One source at a time, however many functions are queued: it drains them
  // all.
  void wakeLoop() override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_idle) m_idle = g_idle_add(drain, this);
  }

  void endLoop() override { gtk_main_quit(); }

 private:
  static gboolean drain(gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    {
      // Cleared before draining, so that a function queued meanwhile either
      // is drained here or adds the next source.
      std::lock_guard<std::mutex> guard(host->m_lock);
      host->m_idle = 0;
    }
    host->runQueued();
    return G_SOURCE_REMOVE;
  }

  std::mutex m_lock;  // guards m_idle, set from request threads and cleared on GTK's
  guint m_idle = 0;   // the pending idle source, if any
};

}  // namespace

std::unique_ptr<WindowHost> newGtkHost() {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkHost>();
}
