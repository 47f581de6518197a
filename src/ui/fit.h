// Editor pages fit the main window's smallest size (1180 x 700): long field captions wrap
// onto a second line instead of widening the page past the editor panel.
#pragma once
class QFormLayout;

namespace t32::ui {
// Breaks every caption of the form wider than `width` pixels into two lines.
void WrapCaptions(QFormLayout* form, int width = 230);
}  // namespace t32::ui
