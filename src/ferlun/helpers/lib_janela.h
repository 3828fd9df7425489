// Windows of the configuration screens that the user may not close from the window's frame.
#pragma once

class QWidget;

namespace ferlun {

// Removes the close command from the frame of top-level window `janela`: its close button is
// hidden (the title bar stays) and a close asked by the window system (the frame's button, the
// window manager's shortcut) is refused. The program itself can still close the window
// (QWidget::close()). A visible window is shown again after its frame changes. Calling it again
// changes nothing more. `janela` keeps owning the filter this installs (a child object).
void RemoveCloseForm(QWidget& janela);

}  // namespace ferlun
