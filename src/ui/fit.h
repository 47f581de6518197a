// Editor pages fit the main window's smallest size (1180 x 700): long field captions wrap
// onto a second line instead of widening the page past the editor panel.
#pragma once
class QFormLayout;
class QHeaderView;

namespace t32::ui {
// Breaks every caption of the form wider than `width` pixels into two lines.
void WrapCaptions(QFormLayout* form, int width = 230);
// Widens every column of a horizontal header that is narrower than its heading text (in the
// bold face a highlighted heading takes; each line of a two-line heading counted alone).
void FitHeadings(QHeaderView* header);
// Does FitHeadings for every table and list heading of the program when it is shown and when
// its columns change, so no column heading is cut at any window size.
void InstallHeadingFit();
}  // namespace t32::ui
