/*
 * Reads a program's accessibility elements over AT-SPI and acts on them. Application connects on
 * demand and yields a program's root element, from which Walk recurses depth first, asking a
 * visitor at each element whether to go on. FindBelow is such a walk that stops at the first
 * match. Elements from Application and FindBelow belong to the caller, who must unref them, while
 * a visitor only borrows the element it is shown.
 */
#include "AccessibleWalk.h"

#include <algorithm>

namespace gui_test::AccessibleWalk {

namespace {

// Takes ownership of the string and frees it, so the caller must not use the pointer again; null
// becomes an empty string.
std::string TakeText(gchar* text) {
    std::string taken = text ? text : "";
    g_free(text);
    return taken;
}

}  // namespace

bool Connect() {
    // The static is initialised once per process, so a failed first attempt is remembered too:
    // later calls return false without trying again.
    static const bool connected = [] {
        if (atspi_init() < 0) return false;
        // A program that hangs must not hang the test: calls give up after a second.
        atspi_set_timeout(1000, 5000);
        return true;
    }();
    return connected;
}

AtspiAccessible* Application(pid_t pid) {
    if (!Connect()) return nullptr;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    AtspiAccessible* found = nullptr;
    // A failed count comes back as -1, which leaves the loop without a single pass.
    const gint count = std::min(atspi_accessible_get_child_count(desktop, nullptr), kMaxChildren);
    for (gint index = 0; index < count && !found; ++index) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, index, nullptr);
        if (!application) continue;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(application, nullptr)) == pid) {
            // The reference passes to the caller here, and the non-null result also ends the loop.
            found = application;
        } else {
            g_object_unref(application);
        }
    }
    g_object_unref(desktop);
    return found;
}

std::string NameOf(AtspiAccessible* element) {
    return TakeText(atspi_accessible_get_name(element, nullptr));
}

AtspiRole RoleOf(AtspiAccessible* element) { return atspi_accessible_get_role(element, nullptr); }

bool HasState(AtspiAccessible* element, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(element);
    if (!states) return false;
    const bool has = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return has;
}

SAccessible Describe(AtspiAccessible* element, int depth) {
    SAccessible node;
    node.depth = depth;
    node.role = TakeText(atspi_accessible_get_role_name(element, nullptr));
    node.name = NameOf(element);
    // Without a state set the three flags keep their false defaults, so an element that has gone
    // reads as not showing.
    if (AtspiStateSet* states = atspi_accessible_get_state_set(element)) {
        node.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
        node.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        node.sensitive = atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
        g_object_unref(states);
    }
    if (AtspiText* text = atspi_accessible_get_text_iface(element)) {
        const gint length = atspi_text_get_character_count(text, nullptr);
        node.text = TakeText(atspi_text_get_text(text, 0, length, nullptr));
        g_object_unref(text);
    }
    if (AtspiComponent* component = atspi_accessible_get_component_iface(element)) {
        if (AtspiRect* box =
                atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            node.x = box->x;
            node.y = box->y;
            node.width = box->width;
            node.height = box->height;
            g_free(box);
        }
        g_object_unref(component);
    }
    return node;
}

bool Walk(AtspiAccessible* root, int depth,
          const std::function<EVisit(AtspiAccessible* element, int depth)>& visit) {
    const EVisit next = visit(root, depth);
    if (next == EVisit::Stop) return true;
    // The depth limit comes after the visit: an element at depth 40 is still seen, but its
    // children are not.
    if (next == EVisit::Skip || depth >= kMaxDepth) return false;
    const gint count = std::min(atspi_accessible_get_child_count(root, nullptr), kMaxChildren);
    for (gint index = 0; index < count; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(root, index, nullptr);
        if (!child) continue;
        const bool stopped = Walk(child, depth + 1, visit);
        // Released before the result is checked, so that a stopped walk leaks nothing on its way
        // up through the callers.
        g_object_unref(child);
        if (stopped) return true;
    }
    return false;
}

AtspiAccessible* FindBelow(AtspiAccessible* root,
                           const std::function<bool(AtspiAccessible* element)>& take) {
    AtspiAccessible* found = nullptr;
    Walk(root, 0, [&](AtspiAccessible* element, int depth) {
        // The root is entered even if it would match, since only what lies below it counts.
        if (depth == 0 || !take(element)) return EVisit::Enter;
        // Walk drops its own reference once the visitor returns; this extra one keeps the element
        // alive for the caller.
        found = static_cast<AtspiAccessible*>(g_object_ref(element));
        return EVisit::Stop;
    });
    return found;
}

bool DoDefaultAction(AtspiAccessible* element) {
    // Elements without an action interface cannot be pressed and give false; otherwise the result
    // is what the action call reports.
    AtspiAction* action = atspi_accessible_get_action_iface(element);
    if (!action) return false;
    const bool done = atspi_action_do_action(action, 0, nullptr);
    g_object_unref(action);
    return done;
}

bool SetText(AtspiAccessible* element, const std::string& text) {
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(element);
    if (!editable) return false;
    const bool done = atspi_editable_text_set_text_contents(editable, text.c_str(), nullptr);
    g_object_unref(editable);
    return done;
}

}  // namespace gui_test::AccessibleWalk
