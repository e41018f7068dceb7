#pragma once
// The windows above the central panel: confirmations, the announcement, the installer
// offer and the progress of a long job. Each is drawn only while its App state asks for
// it, and applies its outcome after it has been drawn.

#include <string_view>

#include "main/app.hpp"

namespace vornek::window {

// A centred fixed-width window without title bar, close button, resizing or moving;
// its title is drawn in strong text at the top.
bool begin_overlay(const char* id, std::string_view title, float width);
void end_overlay();

void confirm_body(std::string_view question, bool factory_reset, bool& confirmed, bool& cancelled,
                  const app::Palette& p);
void update_offer_body(const update::InstallerRelease& release, bool& install, bool& later,
                       const app::Palette& p);
void announcement_body(const update::Announcement& a, bool& got_it, const app::Palette& p);
void progress_body(bool firmware_update, const std::string& stage, float fraction);

void confirm_dialog(app::App& app, const app::Palette& p);
void update_offer_dialog(app::App& app, const app::Palette& p);
void announcement_window(app::App& app, const app::Palette& p);
void progress_window(const app::App& app);

}  // namespace vornek::window
