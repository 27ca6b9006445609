#include "web/LoaderPage.h"

#include "web/Html.h"
#include "web/PropertyDefaults.h"
#include "web/ServerModule.h"

namespace web {

namespace {

// What never changes while the server runs, as JSON that may stand inside a script
// element: no "</" ends the element early.
std::string configText(const TWebServerModule& module) {
  Json config = {{"unavailable", module.UnavailableErrMsg},
                 {"connectionError", module.ConnectionErrorMessage},
                 {"retry", module.RetryMessage},
                 {"loading", module.LoadingMessage},
                 {"defaults", propertyDefaults()}};
  std::string text = config.dump(-1, ' ', false, Json::error_handler_t::replace);
  for (std::size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at))
    text.replace(at, 2, "<\\/");
  return text;
}

}  // namespace

std::string loaderPage(const TWebServerModule& module) { return loaderPage(module, PageSlots{}); }

std::string loaderPage(const TWebServerModule& module, const PageSlots& slots) {
  std::string background = colorToCss(module.BGColor);
  std::string lang = slots.lang.empty() ? std::string() : " lang=\"" + htmlEscape(slots.lang) + "\"";
  const std::string& title = slots.title.empty() ? module.Title : slots.title;
  // The site's content stands in its own element, which the runtime removes once it has
  // drawn the page.
  std::string content = slots.body.empty() ? std::string() : "<div id=\"quorvel-page\">" + slots.body + "</div>\n";
  // jQuery is a classic script and runs first; the runtime is a module, so it runs after
  // the page is parsed, with jQuery there for the page scripts it runs.
  return "<!DOCTYPE html>\n"
         "<html" + lang + ">\n<head>\n"
         "<meta charset=\"" + htmlEscape(module.CharSet) + "\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" + htmlEscape(title) + "</title>\n" + slots.head +
         "<style>html,body{margin:0;padding:0;height:100%;background:" + background + ";}"
         "#quorvel-loading{font:14px system-ui,sans-serif;color:#ffffff;padding:16px;}</style>\n"
         "<link rel=\"stylesheet\" href=\"/client/runtime.css\">\n"
         "<script id=\"quorvel-config\" type=\"application/json\">" + configText(module) + "</script>\n"
         "<script src=\"/jquery/jquery.min.js\"></script>\n"
         "<script type=\"module\" src=\"/client/main.js\"></script>\n"
         "</head>\n"
         "<body style=\"background:" + background + "\">\n" + content +
         "<div id=\"quorvel-loading\">" + htmlEscape(module.LoadingMessage) + "</div>\n"
         "</body>\n</html>\n";
}

}  // namespace web
