// A desktop notification service that takes its time: it owns org.freedesktop.Notifications on
// the session bus and answers each Notify only after a delay (the first argument, in
// milliseconds; 3000 when none is given). It prints "ready" once the name is its own, and each
// summary as it answers. The window suites start it to show that a slow service holds nothing up.
#include <cstdio>
#include <cstdlib>
#include <gio/gio.h>

namespace {

// Describes the one interface served, registered in on_bus as interfaces[0]; Notify's fourth input
// string is the summary that answer_later reads back.
constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// Reaches every callback through its data pointer and lives on main's stack, which the main loop,
// never returning, keeps alive.
struct Service {
    guint delay_ms = 3000;
    guint next_id = 1;
    GDBusNodeInfo* node = nullptr;
};

struct Answer {
    Service* service;
    GDBusMethodInvocation* invocation;
};

gboolean answer_later(gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    GDBusMethodInvocation* invocation = answer->invocation;
    // Ids are given when a call is answered, not when it arrives; with one delay for all calls,
    // calls at 0 and 100 ms get 1 and 2.
    const guint id = answer->service->next_id++;
    delete answer;
    const gchar* summary = nullptr;
    // The summary borrows from the call's parameters, so it is printed before returning the value
    // gives up the invocation.
    g_variant_get_child(g_dbus_method_invocation_get_parameters(invocation), 3, "&s", &summary);
    std::printf("answered %s\n", summary);
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    return G_SOURCE_REMOVE;
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto* service = static_cast<Service*>(data);
    if (g_strcmp0(method, "Notify") == 0) {
        // A main-loop timeout answers later, so the loop stays free: other calls are answered at
        // once and several Notify calls wait side by side.
        g_timeout_add(service->delay_ms, answer_later, new Answer{service, invocation});
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
        const gchar* none[] = {nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
    } else {
        // Any other method, in practice GetServerInformation, gets four fixed strings.
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "slow", "orvik", "1", "1.2"));
    }
}

void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    auto* service = static_cast<Service*>(data);
    // Registered as soon as the bus is reached, before the name is owned, so calls that arrive
    // with the name find the object.
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", service->node->interfaces[0],
                                      &vtable, service, nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer) {
    // With DO_NOT_QUEUE a name already held elsewhere is lost at once rather than waited for, so
    // the process ends with status 1.
    std::fprintf(stderr, "slow-notifications: the name is taken or there is no session bus\n");
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    Service service;
    // A delay that is not a number reads as 0, which answers at the next turn of the loop.
    if (argc > 1)
        service.delay_ms = static_cast<guint>(std::strtoul(argv[1], nullptr, 10));
    service.node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                   on_bus, on_name, on_name_lost, &service, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
