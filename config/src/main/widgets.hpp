#pragma once
// The small drawing routines every card shares. Texts from the unit, the manifest or the
// user are drawn as they are: never as format strings, never as widget identifiers.

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "main/palette.hpp"
#include "main/ui_host.hpp"

namespace vornek::window {

ImU32 to_u32(app::Rgba c);
ImVec4 to_vec4(app::Rgba c);

enum class TextStyle { Body, Heading, Small, SmallStrong, Strong, Title, Header, Mono, MonoLog };

// One drawn item as a test sees it: what it says, whether it takes input, where it is.
struct DrawnItem {
    std::string kind;  // "label", "button", "chip", "value", "dot", "field", "selectable", "combo"
    std::string text;
    bool enabled = true;
    bool selected = false;
    ImU32 colour = 0;
    ImVec2 min;
    ImVec2 max;
};

// Tests only: every routine below appends what it drew to `sink` (nullptr stops it).
void record_drawn_items(std::vector<DrawnItem>* sink);

// Records the last drawn toolkit item for the test sink, for items drawn without these
// routines.
void note_drawn(const char* kind, std::string_view text);
void note_drawn(const char* kind, std::string_view text, ImVec2 min, ImVec2 max);

// Labels; `colour` 0 means the normal text colour.
void label(std::string_view text, TextStyle style = TextStyle::Body, ImU32 colour = 0);
void wrapped_label(std::string_view text, TextStyle style = TextStyle::Body, ImU32 colour = 0);

// Buttons. `id` is a fixed identifier, unique in the current scope; the text is drawn
// as it is. Each returns true in the frame it was clicked.
bool button(const char* id, std::string_view text, bool enabled = true);
bool small_button(const char* id, std::string_view text, bool enabled = true);
bool primary_button(const char* id, std::string_view text, bool enabled, const app::Palette& p);
bool danger_button(const char* id, std::string_view text, bool enabled, const app::Palette& p);
// A selectable label; true when clicked.
bool selectable(const char* id, std::string_view text, bool selected, float width = 0.0f);
// The height to give the cursor for a selectable; its box is taller by the item spacing.
float selectable_height();
// Widths the routines above will take, for right-aligned rows.
float button_width(std::string_view text, TextStyle style = TextStyle::Body);

void status_dot(ImU32 colour);
void chip(std::string_view text, const app::Palette& p);
void value_chip(std::string_view text, const app::Palette& p);

// A single-line text field with a hint, drawn disabled when not enabled.
void text_field(const char* id, std::string* value, const char* hint, float width, bool enabled);

// The title row of a card; the caller may then place one button at the right edge
// with header_button_at_right.
void card_header(std::string_view title, const app::Palette& p);
// Moves to the right end of the current row so an item of `width` ends at the edge.
void align_right(float width);

// A framed area: fill, optional 1-point outline, margins and corner radius.
struct FrameStyle {
    ImU32 fill = 0;
    ImU32 outline = 0;  // 0: none
    ImVec2 margin{14.0f, 12.0f};
    float rounding = 10.0f;
    bool full_width = true;
};
void begin_frame(const FrameStyle& style);
void end_frame();

FrameStyle card_frame(const app::Palette& p);

// A two-column grid: name cells at least 100 wide, 18 by 8 apart.
bool begin_grid(const char* id, std::initializer_list<std::string_view> names);
void end_grid();
// Starts a row with its grid_label and moves to the value cell.
void grid_label(std::string_view name, const app::Palette& p);

void vspace(float points);

// In a wrapping row: stays on the line when an item of `width` still fits, else starts
// the next line.
void flow_next(float width);
// The width a label of the style takes.
float text_width(std::string_view text, TextStyle style = TextStyle::Body);
// Screen x of the right edge items align to (the open frame's, else the window's).
float right_edge();

// The masked value with "Show"/"Hide" and "Copy"; "Copy" puts the real value on the
// clipboard.
void secret_row(const char* id, const std::string& value, bool& revealed, const app::Palette& p,
                app::UiHost& host);

}  // namespace vornek::window
