/*
 * Draws labels, buttons, chips, text fields, grids and framed areas with Dear ImGui, and can log
 * each drawn item for tests. Buttons and selectables give the toolkit a hidden identifier and
 * paint their text separately, so the text affects neither identity nor formatting. A stack of
 * open frames supplies the right edge that wrapping, right alignment and grids measure against.
 * begin_frame must therefore be matched by end_frame, and a begin_grid that returned true by
 * end_grid. Recording reads the toolkit's last item, so it has to follow the item it describes
 * before another is submitted.
 */
#include "main/widgets.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>

#include "main/window_fonts.hpp"
#include "main/window_style.hpp"

namespace vornek::window {
namespace {

// Null switches recording off. The vector belongs to the caller and must outlive its use here.
std::vector<DrawnItem>* g_sink = nullptr;  // tests only; window thread

// What begin_frame must keep until end_frame, when the size of the contents is known and the
// background can be painted.
struct OpenFrame {
    ImDrawListSplitter splitter;
    ImVec2 start;
    float right = 0.0f;  // inner right edge, screen x
    FrameStyle style;
};
std::vector<OpenFrame> g_frames;  // window thread only

// Reads the flags of the last submitted item, not of the scope that is open now.
bool disabled_now() {
    return (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) != 0;
}

void record(const char* kind, std::string_view text, ImU32 colour, bool selected = false) {
    // Tested first, so normal runs do not copy the text.
    if (g_sink == nullptr) return;
    g_sink->push_back(DrawnItem{kind, std::string(text), !disabled_now(), selected, colour,
                                ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
}

ImVec2 text_size(ImFont* f, std::string_view text) {
    // Measured between two pointers, so the view needs no terminating NUL. FLT_MAX and 0 mean no
    // width limit and no wrapping.
    return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void draw_text(ImVec2 pos, ImFont* f, ImU32 colour, std::string_view text) {
    ImGui::GetWindowDrawList()->AddText(f, f->FontSize, pos, colour, text.data(),
                                        text.data() + text.size());
}

std::string hidden_id(const char* id) {
    // The toolkit shows nothing from "##" onwards but still hashes it as the identifier, so "copy"
    // becomes "##copy" and draws no text.
    return std::string("##") + id;
}

float content_right() {
    if (!g_frames.empty()) return g_frames.back().right;
    // The toolkit gives the content region relative to the window, so the window position is added
    // to get screen x.
    return ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
}

enum class Look { Plain, Primary, Danger };

// Submits a button without text, then paints the text over it. p is read only for Look::Danger,
// which is why the plain buttons can pass nullptr.
bool styled_button(const char* id, std::string_view text, bool enabled, TextStyle style, Look look,
                   const app::Palette* p) {
    ImFont* f = font_for(style);
    const ImVec2 ts = text_size(f, text);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // At least 26 high: text 14 high with padding 3 needs 20 and gets 26, while text 24 high gets
    // 30.
    const ImVec2 size(ts.x + pad.x * 2.0f, std::max(26.0f, ts.y + pad.y * 2.0f));
    // Opened before any colour is fetched: GetColorU32 multiplies in the style's alpha, which a
    // disabled scope lowers, so the hand-painted text fades along with the button.
    ImGui::BeginDisabled(!enabled);
    // Count the pushes of the chosen look, so that the pops at the end match; Plain pushes nothing
    // and pops zero.
    int colours = 0;
    int vars = 0;
    ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
    if (look == Look::Primary) {
        const ImVec4 fill = to_vec4(app::kPrimaryButtonFill);
        ImGui::PushStyleColor(ImGuiCol_Button, fill);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                              ImVec4(fill.x * 1.08f, fill.y * 1.08f, fill.z * 1.08f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive,
                              ImVec4(fill.x * 0.9f, fill.y * 0.9f, fill.z * 0.9f, 1.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
        colours = 3;
        vars = 1;
        text_colour = ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
    } else if (look == Look::Danger) {
        ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(p->red));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
        colours = 1;
        vars = 1;
        text_colour = ImGui::GetColorU32(to_vec4(p->red));
    }
    const bool clicked = ImGui::Button(hidden_id(id).c_str(), size);
    // Where the toolkit placed it: it moves a button down to the line's text baseline.
    const ImVec2 pos = ImGui::GetItemRectMin();
    // Hover and press are known only once the button has been submitted, so this outline is
    // painted on top of it. A pressed button takes the active colour even though it is hovered
    // too.
    if (look == Look::Plain && enabled && (ImGui::IsItemHovered() || ImGui::IsItemActive())) {
        const app::ThemeColors& t = current_theme();
        const app::Rgba outline = ImGui::IsItemActive() ? t.active_outline : t.hovered_outline;
        ImGui::GetWindowDrawList()->AddRect(pos, ImVec2(pos.x + size.x, pos.y + size.y),
                                            to_u32(outline), ImGui::GetStyle().FrameRounding, 0,
                                            1.0f);
    }
    if (look == Look::Plain)
        text_colour = ImGui::GetColorU32(to_vec4(current_theme().inactive_text));
    // Centres the text: a button 60 wide with text 40 wide starts it 10 in from the left.
    draw_text(ImVec2(pos.x + (size.x - ts.x) * 0.5f, pos.y + (size.y - ts.y) * 0.5f), f,
              text_colour, text);
    record("button", text, text_colour);
    ImGui::PopStyleVar(vars);
    ImGui::PopStyleColor(colours);
    ImGui::EndDisabled();
    return clicked;
}

// The text baseline of the current line, so boxes and dots line up with labels and
// buttons drawn beside them.
float line_baseline() {
    return ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset;
}

void filled_box(std::string_view text, TextStyle style, ImVec2 margin, float rounding, ImU32 fill,
                ImU32 outline, const char* kind) {
    ImFont* f = font_for(style);
    const ImVec2 ts = text_size(f, text);
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const ImVec2 size(ts.x + margin.x * 2.0f, ts.y + margin.y * 2.0f);
    // Lowers the box so its text sits on the line's baseline: an offset of 5 with a margin of 3
    // moves it down by 2, and an offset below the margin leaves it at the cursor. This must be
    // worked out before ItemSize, which advances the cursor and resets the line's offset.
    const ImVec2 pos(cursor.x, cursor.y + std::max(0.0f, line_baseline() - margin.y));
    const ImVec2 end(pos.x + size.x, pos.y + size.y);
    ImGui::ItemSize(size, margin.y);
    // Identifier 0 makes the box an item that takes no input, but still sets the last item
    // rectangle that record reads.
    ImGui::ItemAdd(ImRect(pos, end), 0);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Through the style so a disabled scope fades the box too.
    dl->AddRectFilled(pos, end, ImGui::GetColorU32(fill), rounding);
    if (outline != 0) dl->AddRect(pos, end, ImGui::GetColorU32(outline), rounding, 0, 1.0f);
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    draw_text(ImVec2(pos.x + margin.x, pos.y + margin.y), f, colour, text);
    record(kind, text, colour);
}

std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx): "é" is C3 A9 and
    // counts once.
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u ? 1 : 0;
    return n;
}

}  // namespace

// Translucent palette colours are premultiplied; the toolkit blends straight alpha.
ImVec4 to_vec4(app::Rgba c) {
    const float a = static_cast<float>(c.a) / 255.0f;
    // Dividing by alpha undoes the premultiplication: red 64 at alpha 128 gives 64 / 128 = 0.5.
    // Alpha 0 would divide by zero and gives all zeros instead; the min calls cap a channel larger
    // than its alpha at 1.
    const float k = c.a == 0 ? 0.0f : 1.0f / (255.0f * a);
    return ImVec4(std::min(1.0f, static_cast<float>(c.r) * k),
                  std::min(1.0f, static_cast<float>(c.g) * k),
                  std::min(1.0f, static_cast<float>(c.b) * k), a);
}

// A colour with alpha 0 comes out as 0, which label takes as the normal text colour and frames
// take as no outline.
ImU32 to_u32(app::Rgba c) {
    return ImGui::ColorConvertFloat4ToU32(to_vec4(c));
}

void record_drawn_items(std::vector<DrawnItem>* sink) {
    g_sink = sink;
}

void note_drawn(const char* kind, std::string_view text) {
    record(kind, text, ImGui::GetColorU32(ImGuiCol_Text));
}

// The rectangle comes from the caller, but the enabled state is still that of the last submitted
// item.
void note_drawn(const char* kind, std::string_view text, ImVec2 min, ImVec2 max) {
    if (g_sink == nullptr) return;
    g_sink->push_back(DrawnItem{kind, std::string(text), !disabled_now(), false,
                                ImGui::GetColorU32(ImGuiCol_Text), min, max});
}

void label(std::string_view text, TextStyle style, ImU32 colour) {
    ImGui::PushFont(font_for(style));
    if (colour != 0) ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    record("label", text, colour != 0 ? colour : ImGui::GetColorU32(ImGuiCol_Text));
    if (colour != 0) ImGui::PopStyleColor();
    ImGui::PopFont();
}

void wrapped_label(std::string_view text, TextStyle style, ImU32 colour) {
    // The toolkit wants the wrap position relative to the window's scrolled contents: a right edge
    // at 500, a window at 100 and a scroll of 20 give 420.
    ImGui::PushTextWrapPos(content_right() - ImGui::GetWindowPos().x + ImGui::GetScrollX());
    label(text, style, colour);
    ImGui::PopTextWrapPos();
}

bool button(const char* id, std::string_view text, bool enabled) {
    return styled_button(id, text, enabled, TextStyle::Body, Look::Plain, nullptr);
}

bool small_button(const char* id, std::string_view text, bool enabled) {
    return styled_button(id, text, enabled, TextStyle::Small, Look::Plain, nullptr);
}

bool primary_button(const char* id, std::string_view text, bool enabled, const app::Palette& p) {
    return styled_button(id, text, enabled, TextStyle::Strong, Look::Primary, &p);
}

bool danger_button(const char* id, std::string_view text, bool enabled, const app::Palette& p) {
    return styled_button(id, text, enabled, TextStyle::Body, Look::Danger, &p);
}

// Has to stay equal to the width styled_button computes. Pass the style the button is drawn with,
// such as Small for small_button, or a right-aligned row will be off.
float button_width(std::string_view text, TextStyle style) {
    return text_size(font_for(style), text).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

float selectable_height() {
    // The toolkit widens a selectable's box by the item spacing; with it the box has the
    // minimum height of an interactive widget.
    return std::max(font_for(TextStyle::Body)->FontSize, 26.0f - ImGui::GetStyle().ItemSpacing.y);
}

bool selectable(const char* id, std::string_view text, bool selected, float width) {
    ImFont* f = font_for(TextStyle::Body);
    const ImVec2 ts = text_size(f, text);
    const float h = selectable_height();
    // Taken before the selectable is submitted, since that moves the cursor on.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::Selectable(hidden_id(id).c_str(), selected, 0,
                                           ImVec2(width > 0.0f ? width : ts.x, h));
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    draw_text(ImVec2(pos.x, pos.y + (h - ts.y) * 0.5f), f, colour, text);
    record("selectable", text, colour, selected);
    return clicked;
}

void status_dot(ImU32 colour) {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    // As in filled_box, the position is needed before ItemSize changes the line. The item is 8
    // wide and one text line high, with a circle of radius 4 at its centre.
    const ImVec2 pos(cursor.x, cursor.y + line_baseline());
    ImGui::ItemSize(ImVec2(8.0f, h), 0.0f);
    ImGui::ItemAdd(ImRect(pos, ImVec2(pos.x + 8.0f, pos.y + h)), 0);
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(pos.x + 4.0f, pos.y + h * 0.5f), 4.0f,
                                                ImGui::GetColorU32(colour));
    record("dot", "", colour);
}

void chip(std::string_view text, const app::Palette& p) {
    filled_box(text, TextStyle::Body, ImVec2(8.0f, 2.0f), 10.0f, to_u32(p.chip_fill), 0, "chip");
}

void value_chip(std::string_view text, const app::Palette& p) {
    filled_box(text, TextStyle::Mono, ImVec2(8.0f, 3.0f), 6.0f, to_u32(p.value_fill),
               to_u32(p.border), "value");
}

void text_field(const char* id, std::string* value, const char* hint, float width, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    ImGui::SetNextItemWidth(width);
    ImGui::InputTextWithHint(hidden_id(id).c_str(), hint, value);
    // Records the identifier rather than the typed value.
    record("field", id, 0);
    ImGui::EndDisabled();
}

void card_header(std::string_view title, const app::Palette& p) {
    // Lowers the title to the text baseline of a framed widget, so a button placed on the same row
    // lines up with it.
    ImGui::AlignTextToFramePadding();
    label(title, TextStyle::Title, to_u32(p.accent));
}

void align_right(float width) {
    ImGui::SameLine();
    // With the edge at 500 and a width of 80 the item starts at 420. If the row already reaches
    // 450 the cursor stays there, so the item runs past the edge instead of covering what is
    // before it.
    const float x = content_right() - width;
    ImGui::SetCursorScreenPos(
        ImVec2(std::max(x, ImGui::GetCursorScreenPos().x), ImGui::GetCursorScreenPos().y));
}

void begin_frame(const FrameStyle& style) {
    g_frames.emplace_back();
    OpenFrame& f = g_frames.back();
    f.style = style;
    f.start = ImGui::GetCursorScreenPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    // Full-width frames keep the margin free on the right: 400 available with a margin of 14 puts
    // the inner edge 386 from the start.
    f.right = style.full_width ? f.start.x + avail - style.margin.x : f.start.x + avail;
    // The background must lie under the contents, but its size is known only afterwards. Contents
    // go to channel 1, and end_frame fills channel 0, which the merge puts first.
    f.splitter.Split(ImGui::GetWindowDrawList(), 2);
    f.splitter.SetCurrentChannel(ImGui::GetWindowDrawList(), 1);
    ImGui::SetCursorScreenPos(ImVec2(f.start.x + style.margin.x, f.start.y + style.margin.y));
    // The group makes new lines start at the inset cursor and lets end_frame read the extent of
    // the contents as one item.
    ImGui::BeginGroup();
}

void end_frame() {
    ImGui::EndGroup();
    OpenFrame& f = g_frames.back();
    const ImVec2 gmax = ImGui::GetItemRectMax();
    // Adding the margin back to the inner edge restores the full available width; other frames end
    // one margin past their widest content.
    const float right = f.style.full_width ? f.right + f.style.margin.x : gmax.x + f.style.margin.x;
    const ImVec2 end(right, gmax.y + f.style.margin.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    f.splitter.SetCurrentChannel(dl, 0);
    dl->AddRectFilled(f.start, end, f.style.fill, f.style.rounding);
    if (f.style.outline != 0) dl->AddRect(f.start, end, f.style.outline, f.style.rounding, 0, 1.0f);
    f.splitter.Merge(dl);
    const ImVec2 start = f.start;
    g_frames.pop_back();
    ImGui::SetCursorScreenPos(ImVec2(start.x, gmax.y));
    ImGui::Dummy(ImVec2(end.x - start.x, f.style.margin.y));
}

FrameStyle card_frame(const app::Palette& p) {
    return FrameStyle{to_u32(p.card_fill), to_u32(p.border), ImVec2(14.0f, 12.0f), 10.0f, true};
}

// The names serve only to size the first column to the widest of them. On true the padding stays
// pushed until end_grid; on false it is already popped, so end_grid must not be called.
bool begin_grid(const char* id, std::initializer_list<std::string_view> names) {
    float first = 100.0f;
    for (const auto n : names) first = std::max(first, text_size(font_for(TextStyle::Body), n).x);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(9.0f, 4.0f));
    // Given explicitly so that the table stops at the open frame's inner edge.
    const float width = content_right() - ImGui::GetCursorScreenPos().x;
    const bool open =
        ImGui::BeginTable(id, 2, ImGuiTableFlags_NoSavedSettings, ImVec2(width, 0.0f));
    if (!open) {
        ImGui::PopStyleVar();
        return false;
    }
    ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed, first);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    return true;
}

void end_grid() {
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

void grid_label(std::string_view name, const app::Palette& p) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    // Lines the name up with framed widgets, such as buttons, in the value cell.
    ImGui::AlignTextToFramePadding();
    label(name, TextStyle::Body, to_u32(p.weak_text));
    ImGui::TableSetColumnIndex(1);
}

// Added to the item spacing, not in place of it.
void vspace(float points) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points);
}

void flow_next(float width) {
    ImGui::SameLine();
    // SameLine has already added the spacing, so the cursor is where the item would start. With
    // the edge at 500 and the cursor at 430, a width of 60 or exactly 70 stays and 80 wraps.
    if (ImGui::GetCursorScreenPos().x + width > content_right()) ImGui::NewLine();
}

float text_width(std::string_view text, TextStyle style) {
    return text_size(font_for(style), text).x;
}

float right_edge() {
    return content_right();
}

void secret_row(const char* id, const std::string& value, bool& revealed, const app::Palette& p,
                app::UiHost& host) {
    // Scopes the fixed "reveal" and "copy" identifiers, so several rows can share a window if
    // their ids differ.
    ImGui::PushID(id);
    std::string shown;
    if (revealed) {
        shown = value;
    } else {
        // One bullet per code point rather than per byte, so an accented letter does not show as
        // two.
        for (std::size_t i = code_points(value); i > 0; --i) shown += "\u2022";
    }
    value_chip(shown, p);
    ImGui::SameLine();
    // The chip is already drawn, so a click shows its effect in the next frame.
    if (small_button("reveal", revealed ? "Hide" : "Show")) revealed = !revealed;
    ImGui::SameLine();
    if (small_button("copy", "Copy")) host.set_clipboard(value);
    ImGui::PopID();
}

}  // namespace vornek::window
