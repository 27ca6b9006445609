/*
 * Creates a speed button on parent with the given bounds and caption, coloured with the window
 * colour.
 */
#include "editor/CommandButton.h"

web::TWebSpeedButton* commandButton(web::TControl* parent, const char* name, const char* caption, int left,
                                    int top, int width, int height) {
  auto* button = new web::TWebSpeedButton(parent, name);
  button->setBounds(left, top, width, height);
  button->setCaption(caption);
  button->setColor(web::clWindow);
  return button;
}
