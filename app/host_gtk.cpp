// GTK 3 + WebKitGTK 4.1 window host, the Linux stand-in for the Windows window.
// Needs a display: newGtkHost gives nothing when gtk_init_check fails, which it
// does within milliseconds, so the caller can fall back to the headless host.
// dispatch is g_idle_add (thread-safe); terminate ends gtk_main, after which the
// idle sources left in the queue are never run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/window_host.hpp"

namespace {

gboolean runDispatched(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

class GtkHost final : public WindowHost {
 public:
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

  void run() override { gtk_main(); }

  void dispatch(std::function<void()> fn) override {
    g_idle_add(runDispatched, new std::function<void()>(std::move(fn)));
  }

  void terminate() override { gtk_main_quit(); }
};

}  // namespace

std::unique_ptr<WindowHost> newGtkHost() {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkHost>();
}
