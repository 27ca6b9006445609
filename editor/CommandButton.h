#pragma once
// The command buttons of the editor windows: a speed button with its caption on the window
// colour, placed by its bounds.

#include "web/Control.h"

web::TWebSpeedButton* commandButton(web::TControl* parent, const char* name, const char* caption, int left,
                                    int top, int width, int height);
