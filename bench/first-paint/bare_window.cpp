// The bare WebKitGTK window the first-paint benchmark measures the product
// against: a GTK window with a default web view, nothing tuned, showing the
// same page from the same embedded bundle over a custom scheme, as the
// product does, but without its host script, transport or settings. It
// prints "FIRST-PAINT <epoch ms> <path>" on stdout once the page has painted
// its first frame (the mark the benchmark puts into the product's test
// window too); the benchmark then ends it.
//   vantel-bare-window [PATH]    (default /konto/index.html, the product's start page)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "assets/bundle.h"
#include "assets/serve.h"
#include "host/gtk/smoke/first_paint_mark.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  static const vantel::assets::CspSettings csp = vantel::assets::product_csp_settings("");
  auto r = vantel::assets::serve_asset(vantel::assets::embedded_bundle(), webkit_uri_scheme_request_get_path(request),
                                       csp, "");
  auto* body = new std::vector<std::uint8_t>(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const std::string path = argc > 1 ? argv[1] : "/konto/index.html";
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "vantel", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "vantel");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(vantel::gtk::smoke::kFirstPaintMark, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  // Console lines to stdout: the only way the mark leaves the page here.
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                              TRUE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "vantel-bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);  // the product window's
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ("vantel://localhost" + path).c_str());
  gtk_main();
  return 0;
}
