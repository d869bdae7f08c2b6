// Dialogs that grow with their text, as the system's message boxes do.
#pragma once

#include <windows.h>

namespace sx {

// Widens (unless not Widen) and then heightens the dialog so that the text of control TextId
// shows whole with the control's font, within most of the screen; the controls below the text
// move with the bottom-right corner. A text that fits leaves the template's layout as it is.
void FitDialogToText(HWND dialog, int textId, bool widen = true);

// Widens each push button whose text does not fit it (a translated answer is often longer than
// the template's): the buttons of a row keep its right end and their gaps, those on the left
// move over, and the dialog grows where the row would pass the left edge of its other controls.
void FitButtonsToText(HWND dialog);

}  // namespace sx
