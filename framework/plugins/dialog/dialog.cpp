/*
 * Registers four main-thread operations that show modal GTK dialogs and answer the page's call
 * only once the user responds. Each show function builds the dialog, moves the call into a heap
 * PendingDialog and connects a response handler. That handler resolves the reply, deletes the
 * PendingDialog and releases the dialog. File choosers answer with one path, a list of paths or
 * null. Message dialogs answer null, except dialog.confirm, which answers whether OK was pressed.
 * File dialogs read their settings from an "options" object, and message dialogs read them from
 * the call's own arguments.
 */
#include "framework/args.hpp"
#include "framework/plugins.hpp"
#include "framework/window.hpp"
#include "page_scripts.hpp"

#include <gtk/gtk.h>

namespace framework::plugins {

namespace {

// The `options` object of a file dialog's call; none given reads as no options.
ArgReader options_of(const OperationCall& call) {
    // One shared empty object is read instead when the call has no "options" member or its value
    // is not an object, so a call carrying "options": 5 behaves as if it had no options at all.
    static const Json none = Json::object();
    const Json* options = ArgReader(call).member("options");
    return ArgReader(call.name, options && options->is_object() ? *options : none);
}

// A dialog's call, kept until the user answers it.
struct PendingDialog {
    // Owns the call, and with it the reply, until the response handler resolves it and deletes
    // this object.
    OperationCall call;
    bool multiple = false;
};

// A single selection gives the one filename, or null when the chooser has none. A multiple
// selection gives an array, empty when nothing was chosen. Each name in the list is copied and
// then freed, and the list is freed after the loop.
Json chosen_paths(GtkFileChooser* chooser, bool multiple) {
    if (!multiple) {
        gchar* name = gtk_file_chooser_get_filename(chooser);
        Json path = name ? Json(name) : Json();
        g_free(name);
        return path;
    }
    Json paths = Json::array();
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item != nullptr; item = item->next) {
        paths.push_back(static_cast<const char*>(item->data));
        g_free(item->data);
    }
    g_slist_free(names);
    return paths;
}

// Any response other than accept, such as cancel or closing the dialog, resolves with null. The
// reply lives inside `pending`, so it is resolved before the delete. The unref then drops the
// reference taken when the native dialog was created.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    Json answer =
        response == GTK_RESPONSE_ACCEPT ? chosen_paths(GTK_FILE_CHOOSER(dialog), pending->multiple) : Json();
    pending->call.reply.resolve(answer);
    delete pending;
    g_object_unref(dialog);
}

void show_file_chooser(OperationCall call, GtkFileChooserAction action) {
    const ArgReader options = options_of(call);
    std::string title = options.optional_text("title").value_or("");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), call.window->gtk_window(), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // A save dialog never allows multiple selection, even when "multiple" is set.
    bool multiple = action != GTK_FILE_CHOOSER_ACTION_SAVE && options.flag("multiple");
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::string default_path = options.optional_text("defaultPath").value_or("");
    // An existing folder opens as the current folder. For a save, a file path is split:
    // "/home/u/report.txt" opens /home/u, if that folder exists, and proposes "report.txt". For an
    // open, the path is preselected.
    if (!default_path.empty()) {
        if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
        } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gchar* folder = g_path_get_dirname(default_path.c_str());
            gchar* name = g_path_get_basename(default_path.c_str());
            if (g_file_test(folder, G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(chooser, folder);
            gtk_file_chooser_set_current_name(chooser, name);
            g_free(folder);
            g_free(name);
        } else {
            gtk_file_chooser_set_filename(chooser, default_path.c_str());
        }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // `call` is moved here, so it must not be read after this line.
    auto* pending = new PendingDialog{std::move(call), multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Any kind other than "warning" or "error", the empty text included, shows the info icon.
GtkMessageType message_type(const std::string& kind) {
    if (kind == "warning")
        return GTK_MESSAGE_WARNING;
    if (kind == "error")
        return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    // Only OK counts as confirmation, so Cancel or closing the dialog answers false.
    bool confirmed = response == GTK_RESPONSE_OK;
    if (pending->call.name == "dialog.confirm")
        pending->call.reply.resolve(Json(confirmed));
    else
        pending->call.reply.resolve(Json());
    delete pending;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A confirm always gets the question icon and OK/Cancel buttons and ignores "kind". The message
// passes through "%s", so percent signs in it print as they are. An empty title takes the parent
// window's title.
void show_message(OperationCall call) {
    const ArgReader args(call);
    std::string message = args.optional_text("message").value_or("");
    std::string title = args.optional_text("title").value_or("");
    std::string kind = args.optional_text("kind").value_or("");
    bool confirm = call.name == "dialog.confirm";
    GtkWidget* dialog =
        gtk_message_dialog_new(call.window->gtk_window(),
                               static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               confirm ? GTK_MESSAGE_QUESTION : message_type(kind),
                               confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog),
                         title.empty() ? gtk_window_get_title(call.window->gtk_window()) : title.c_str());
    auto* pending = new PendingDialog{std::move(call), false};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
    gtk_widget_show_all(dialog);
}

} // namespace

Plugin dialog() {
    Plugin plugin;
    plugin.name = "dialog";
    plugin.page_script = dialog_page_script;
    plugin.init = [](PluginSetup& setup) -> std::expected<void, std::string> {
        setup.operations.add_deferred("dialog.open", RunOn::main_thread, [](OperationCall call) {
            // "directory" in the options turns the open dialog into folder selection.
            bool directory = options_of(call).flag("directory");
            show_file_chooser(std::move(call), directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                         : GTK_FILE_CHOOSER_ACTION_OPEN);
        });
        setup.operations.add_deferred("dialog.save", RunOn::main_thread, [](OperationCall call) {
            show_file_chooser(std::move(call), GTK_FILE_CHOOSER_ACTION_SAVE);
        });
        setup.operations.add_deferred("dialog.message", RunOn::main_thread, show_message);
        setup.operations.add_deferred("dialog.confirm", RunOn::main_thread, show_message);
        return {};
    };
    return plugin;
}

} // namespace framework::plugins
