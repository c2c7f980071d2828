/*
 * Serves the embedded front end to WebKit through the custom "orvik" scheme. register_asset_scheme
 * hooks serve_request to the state's web context. Each request is checked against the own origin,
 * looked up with serve_asset, and answered from a memory stream with its content type and, when
 * configured, a Content-Security-Policy header. Every failure ends the request with a not-found
 * error carrying the reason text.
 */
#include "app_state.hpp"
#include "framework/assets.hpp"
#include "glib_error.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace framework {

namespace {

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
    // Every failure is reported with the same not-found code, whatever its cause. GErrorPtr frees
    // the error once WebKit has it.
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// Serves orvik://localhost/<path> from the embedded page, decompressed. The content type goes
// into the headers too: the page's scripts see only those.
void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* state = static_cast<AppState*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Any other host or scheme is refused before the path is looked at.
    if (uri == nullptr || !std::string_view(uri).starts_with(own_origin_prefix)) {
        finish_with_error(request, "unknown host");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = serve_asset(state->context.frontend, path ? path : "/");
    if (!asset) {
        finish_with_error(request, asset.error());
        return;
    }
    // The bytes move to the heap so the stream reads them without a copy. The stream's own free
    // function does nothing, and the vector is deleted by the object-data destroy notify when the
    // stream is finalized.
    auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
    GInputStream* stream = g_memory_input_stream_new_from_data(
        bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {}); // released below with the stream
    g_object_set_data_full(G_OBJECT(stream), "orvik-bytes", bytes,
                           [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); });
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    if (const auto& policy = state->context.config.csp)
        soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only this function's own references.
    g_object_unref(response);
    g_object_unref(stream);
}

} // namespace

void register_asset_scheme(AppState& state) {
    // The state is passed without a destroy notify, so it must outlive every request the web
    // context serves. state.web_context must already exist when this is called.
    webkit_web_context_register_uri_scheme(state.web_context, "orvik", serve_request, &state, nullptr);
}

} // namespace framework
