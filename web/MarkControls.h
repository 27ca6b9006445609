#pragma once
// Controls that help with writing marks into a text: a button that writes a mark into a memo
// in the browser, with no request of its own, and a memo that tells when typing pauses.

#include <string>
#include <utility>

#include "web/Control.h"

namespace web {

// What a mark button writes: `before` and `after` around the selection (around `sample`,
// then selected, where nothing is selected), or with `lines`, `before` at the start of each
// line the selection touches. When a text was selected, `selectAfter` (from, to within
// `after`) chooses what is selected afterwards: a link's address, to type over.
struct MemoMark {
  std::string before, after, sample;
  bool lines = false;
  std::pair<int, int> selectAfter{0, 0};
};

class TWebMarkButton : public TWebSpeedButton {
public:
  TWebMarkButton(TControl* parent, std::string name);
  // The memo's text then comes to the server as if typed.
  void setMark(const TControl& memo, const MemoMark& mark);
};

class TWebPausingMemo : public TWebMemo {
public:
  TWebPausingMemo(TControl* parent, std::string name);
  // OnPause is raised once the user has typed nothing for `milliseconds` (0: never), with the
  // text as typed.
  void setPauseDelay(int milliseconds);
  TNotifyEvent OnPause;
  bool dispatch(const std::string& event, const Json& params) override;
};

}  // namespace web
