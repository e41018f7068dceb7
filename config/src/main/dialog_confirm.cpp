/*
 * Asks the user to confirm a pending action. The dialog is drawn while app.confirmation holds a
 * kind; the buttons fill two flags, and once the overlay has ended the confirmation is cleared
 * and, on a yes, the action runs.
 */
#include "main/widgets.hpp"
#include "main/window_dialogs.hpp"

namespace vornek::window {

void confirm_body(std::string_view question, bool factory_reset, bool& confirmed, bool& cancelled,
                  const app::Palette& p) {
    wrapped_label(question);
    vspace(10.0f);
    const char* yes = factory_reset ? "Reset the unit" : "Continue";
    const float yes_w = factory_reset ? button_width(yes) : button_width(yes, TextStyle::Strong);
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // Right to left: the confirming button at the edge, "Cancel" before it.
    ImGui::SetCursorScreenPos(
        ImVec2(right_edge() - yes_w - gap - button_width("Cancel"), ImGui::GetCursorScreenPos().y));
    if (button("cancel", "Cancel")) cancelled = true;
    ImGui::SameLine();
    const bool clicked = factory_reset ? danger_button("confirm", yes, true, p)
                                       : primary_button("confirm", yes, true, p);
    if (clicked) confirmed = true;
}

void confirm_dialog(app::App& app, const app::Palette& p) {
    if (!app.confirmation) return;
    // Copied, because the optional is reset before the kind is used again.
    const app::ConfirmKind kind = *app.confirmation;
    bool confirmed = false;
    bool cancelled = false;
    if (begin_overlay("confirm", app::confirm_title(kind), 400.0f)) {
        confirm_body(app::confirm_question(kind), kind == app::ConfirmKind::FactoryReset, confirmed,
                     cancelled, p);
    }
    end_overlay();
    // Confirming wins if both flags are set.
    if (confirmed) {
        // Cleared before the action runs, so a new confirmation set during run_confirmed would not
        // be wiped.
        app.confirmation.reset();
        app.run_confirmed(kind);
    } else if (cancelled) {
        app.confirmation.reset();
    }
}

}  // namespace vornek::window
