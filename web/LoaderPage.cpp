#include "web/LoaderPage.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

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

// The runtime's modules, named in the head so that the browser fetches them side by side
// instead of each only once the module importing it has arrived.
std::string modulePreloads(const TWebServerModule& module) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(module.StartPath + "client", error)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".js") && name != "main.js") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string links;
  for (const std::string& name : names) links += "<link rel=\"modulepreload\" href=\"/client/" + htmlEscape(name) + "\">\n";
  return links;
}

// The page's start request, sent as soon as the head is parsed instead of once every module
// of the runtime has arrived and run; transport.js takes its answer, once, when the start it
// would send is this very one, as a response of its status and JSON. The shared texts the
// answer names are asked for as soon as it arrives, for shared.js to take. A plain script:
// the modules are not there yet.
constexpr const char* kEarlyStart =
    "<script>(function(){try{"
    "var w=innerWidth,h=innerHeight,p=location.pathname,c=new AbortController(),t={};"
    "var u='/api/start?'+new URLSearchParams({width:String(w),height:String(h),path:p});"
    "var a=fetch(u,{cache:'no-cache',signal:c.signal}).then(function(r){return r.text().then(function(x){"
    "var m,e=/\"sharedText\":\"([0-9a-f]{32})\"/g;"
    "if(r.ok)while((m=e.exec(x)))if(!t[m[1]])t[m[1]]=fetch('/client/page/'+m[1],{credentials:'same-origin'});"
    "return{status:r.status,json:function(){return new Promise(function(y){y(JSON.parse(x))})}};});});"
    "a.catch(function(){});"
    "window.quorvelEarlyStart={url:u,answer:a,abort:c,texts:t};"
    "}catch(e){}})();</script>\n";

}  // namespace

std::string loaderPage(const TWebServerModule& module) { return loaderPage(module, PageSlots{}); }

std::string loaderPage(const TWebServerModule& module, const PageSlots& slots) {
  std::string background = colorToCss(module.BGColor);
  std::string lang = slots.lang.empty() ? std::string() : " lang=\"" + htmlEscape(slots.lang) + "\"";
  const std::string& title = slots.title.empty() ? module.Title : slots.title;
  // The site's content stands in its own element, which the runtime removes once it has
  // drawn the page.
  std::string content = slots.body.empty() ? std::string() : "<div id=\"quorvel-page\">" + slots.body + "</div>\n";
  // Neither script holds up the page: jQuery is deferred and the runtime a module, so both
  // run after the page is parsed, jQuery first, there for the page scripts the runtime runs.
  return "<!DOCTYPE html>\n"
         "<html" + lang + ">\n<head>\n"
         "<meta charset=\"" + htmlEscape(module.CharSet) + "\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
         kEarlyStart +
         "<title>" + htmlEscape(title) + "</title>\n" + slots.head +
         "<style>html,body{margin:0;padding:0;height:100%;background:" + background + ";}"
         "#quorvel-loading{font:14px system-ui,sans-serif;color:#ffffff;padding:16px;}</style>\n"
         "<link rel=\"stylesheet\" href=\"/client/runtime.css\">\n"
         "<link rel=\"stylesheet\" href=\"/client/narrow.css\">\n"
         "<script id=\"quorvel-config\" type=\"application/json\">" + configText(module) + "</script>\n"
         "<script src=\"/jquery/jquery.min.js\" defer></script>\n"
         "<script type=\"module\" src=\"/client/main.js\"></script>\n" + modulePreloads(module) +
         "</head>\n"
         "<body style=\"background:" + background + "\">\n" + content +
         "<div id=\"quorvel-loading\">" + htmlEscape(module.LoadingMessage) + "</div>\n"
         "</body>\n</html>\n";
}

}  // namespace web
