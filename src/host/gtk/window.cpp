/*
 * Builds the one window: a web context over an on-disk profile, a view on that context, then the
 * GTK window around the view. Signal handlers on the view keep it on the application's origin,
 * refuse second windows and turn away files dragged from other programs. Each committed load is
 * reported to the transport, which can then tell calls of the current page from those of one that
 * has gone. Handlers and transport are in place before the first load starts, so the start page
 * passes through them too.
 */
#include "host/gtk/window.h"

#include "assets/serve.h"
#include "host/gtk/app_behaviour.h"
#include "host/gtk/first_paint.h"

namespace vantel::gtk {
namespace {

constexpr const char* kIconPath = "/assets/icon-256.png";

bool is_app_uri(std::string_view uri) {
  std::string origin = std::string(kAppOrigin) + "/";
  return uri.substr(0, origin.size()) == origin || uri == kAppOrigin || uri == "about:blank" || uri == "about:srcdoc";
}

// Navigation stays inside the application: every other scheme (http, file
// from a drop, data, blob) is refused; links out are the bridge's to route.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      // A link clicked with Ctrl or Shift held would open a new window in a
      // browser; here it opens nothing.
      bool modified_click =
          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
          (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
      // Only a navigation in the view itself can pass: a new-window action is ignored even for an
      // application address, and so is a request without an address.
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_uri(uri) && !modified_click)
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Whatever the view cannot show would become a download; downloads go
      // through the bridge and save_download instead.
      if (!webkit_response_policy_decision_is_mime_type_supported(response))
        webkit_policy_decision_ignore(decision);
      else
        webkit_policy_decision_use(decision);
      return TRUE;
    }
    // FALSE leaves the decision to WebKit's default handling; the TRUE returned above tells it the
    // decision is already made.
    default: return FALSE;
  }
}

// A page never opens a second window.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Files dragged in from outside are swallowed here: the page sees no drop
// events for them and nothing opens them.
bool is_foreign_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // a drag inside the page
  // The offered types decide: a drag from another program with only text/plain still reaches the
  // page, while one offering text/uri-list is refused, even if it carries a web link and no file.
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    bool uri_list = name && std::string_view(name) == "text/uri-list";
    g_free(name);
    if (uri_list) return true;
  }
  return false;
}

gboolean refuse_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_foreign_file_drag(context)) return FALSE;
  // An empty action tells the source that a drop here is not accepted; TRUE then ends the signal,
  // so later handlers do not see the motion.
  gdk_drag_status(context, GdkDragAction(0), time);
  return TRUE;
}

gboolean refuse_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_foreign_file_drag(context)) return FALSE;
  // The source waits for this answer. The first FALSE reports that the drop failed, the second
  // that the source must not delete its data, as it would after a move.
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void refuse_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  // This signal has no return value to end it with, so the emission is stopped by name; later
  // handlers would otherwise get a leave for a drag they never saw enter.
  if (is_foreign_file_drag(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

// The whole profile sits under data_dir: /p gives /p/cache and /p/cookies.sqlite. The caller owns
// the returned context.
WebKitWebContext* new_context(const WindowConfig& config, SchemeContext* scheme) {
  std::string data = config.data_dir.string();
  std::string cache = (config.data_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  std::string cookies = (config.data_dir / "cookies.sqlite").string();
  // WebKit keeps cookies in memory only unless a storage file is set, so without this a login held
  // in a cookie would end with the program.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // The context holds its own reference to the manager, so ours can go.
  g_object_unref(manager);
  register_schemes(context, scheme);
  if (config.register_extra_schemes) config.register_extra_schemes(context);
  if (config.automation) webkit_web_context_set_automation_allowed(context, TRUE);
  return context;
}

}  // namespace

GdkPixbuf* bundle_icon(const assets::Bundle& bundle) {
  // Returns a reference the caller must release, or null when the icon is absent or does not
  // decode. Status 200 alone is not enough: an answer served from another path is turned down as
  // well.
  auto r = assets::serve_asset(bundle, kIconPath, assets::CspSettings{}, "");
  if (r.status != 200 || r.served_path != kIconPath) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, r.body.data(), r.body.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf, so it needs a reference of its own to outlive the loader.
    if (icon) g_object_ref(icon);
  }
  g_object_unref(loader);
  return icon;
}

MainWindow create_main_window(const WindowConfig& config, SchemeContext* scheme, const assets::Bundle& bundle) {
  MainWindow w;
  w.context = new_context(config, scheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* const allow[] = {"vantel://localhost/*", nullptr};
  // The script goes into the top frame only, and only on the application's origin; embedded frames
  // do not get the host object.
  WebKitUserScript* host_script =
      webkit_user_script_new(config.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, host_script);
  webkit_user_script_unref(host_script);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-write-console-messages-to-stdout", config.console_to_stdout ? TRUE : FALSE, nullptr);

  // The context, the content manager and the automation flag can be set only while the view is
  // constructed, hence g_object_new with properties.
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.context, "user-content-manager", content,
                                        "settings", settings, "is-controlled-by-automation",
                                        config.automation ? TRUE : FALSE, nullptr));
  if (config.tuned) tune_first_paint(w.view, settings);
  g_object_unref(content);
  g_object_unref(settings);

  g_signal_connect(w.view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(w.view, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(w.view, "drag-motion", G_CALLBACK(refuse_drag_motion), nullptr);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(refuse_drag_drop), nullptr);
  g_signal_connect(w.view, "drag-leave", G_CALLBACK(refuse_drag_leave), nullptr);
  // Clears the view's page id in the transport so that the new page's first call can claim the
  // view; without it accept_page would refuse that page as no longer shown.
  g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowTransport*>(p)->page_replaced(view);
                   }),
                   scheme->transport);
  // Must come before the load: accept_page refuses calls from a view it does not know.
  scheme->transport->add_view(w.view, config.label);

  w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w.window, config.title.c_str());
  gtk_window_set_default_size(w.window, config.width, config.height);
  // The minimum is of the inner size, so it sits on the view, not the frame.
  gtk_widget_set_size_request(GTK_WIDGET(w.view), config.min_width, config.min_height);
  if (GdkPixbuf* icon = bundle_icon(bundle)) {
    gtk_window_set_icon(w.window, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  behave_as_application(w, config.data_dir, bundle);

  std::string start = std::string(kAppOrigin) + config.start_path;
  webkit_web_view_load_uri(w.view, start.c_str());
  gtk_widget_show_all(GTK_WIDGET(w.window));
  gtk_window_present(w.window);
  return w;
}

}  // namespace vantel::gtk
