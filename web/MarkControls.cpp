/*
 * Server side of the mark button and the pausing memo: each setter stores its settings on the
 * control through set, and the pausing memo turns the browser's pause event into its OnPause
 * handler.
 */
#include "web/MarkControls.h"

namespace web {

TWebMarkButton::TWebMarkButton(TControl* parent, std::string name) : TWebSpeedButton(parent, std::move(name)) {}

void TWebMarkButton::setMark(const TControl& memo, const MemoMark& mark) {
  Json value = {{"memo", memo.id()}, {"before", mark.before}, {"after", mark.after}, {"sample", mark.sample},
                {"lines", mark.lines}};
  // selectAfter is sent only for a range that is not empty, so the default {0, 0} leaves it out.
  if (mark.selectAfter.second > mark.selectAfter.first)
    value["selectAfter"] = {mark.selectAfter.first, mark.selectAfter.second};
  set("mark", std::move(value));
}

TWebPausingMemo::TWebPausingMemo(TControl* parent, std::string name) : TWebMemo(parent, std::move(name)) {}

void TWebPausingMemo::setPauseDelay(int milliseconds) { set("onPause", milliseconds > 0 ? milliseconds : 0); }

bool TWebPausingMemo::dispatch(const std::string& event, const Json& params) {
  if (event != "pause") return TWebMemo::dispatch(event, params);
  if (!OnPause) return false;
  OnPause(this);
  return true;
}

}  // namespace web
