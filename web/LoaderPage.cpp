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

// Served from Debian's copy (web/Server.cpp); the runtime runs it when a page script first
// uses it (web/client/jquery.js).
constexpr const char* kJQueryAddress = "/jquery/jquery.min.js";

// What never changes while the server runs, as JSON that may stand inside a script
// element: no "</" ends the element early.
std::string configText(const TWebServerModule& module) {
  Json config = {{"unavailable", module.UnavailableErrMsg},
                 {"connectionError", module.ConnectionErrorMessage},
                 {"retry", module.RetryMessage},
                 {"loading", module.LoadingMessage},
                 {"jquery", kJQueryAddress},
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
// answer names are asked for as soon as it arrives, for shared.js to take; those the last
// start in this browser named (shared.js keeps their names) already beside the start, since
// they are mostly the same and the browser keeps them. A plain script: the modules are not
// there yet.
//
// Once the start is on its way the page the server wrote for readers is set aside
// (`q-starting`): the runtime draws over it at once, and laying it out first would cost the
// browser more than the runtime's own drawing. Should the runtime not have drawn within a
// second (a slow connection, a runtime that failed), the page shows as without scripts.
//
// The first date a page script formats in words makes the browser load its locale data, tens
// of milliseconds on the page's thread; a worker (client/workers/locale.js) makes that first
// use meanwhile, on a thread of its own.
constexpr const char* kEarlyStart =
    "<script>(function(){try{"
    "var w=innerWidth,h=innerHeight,p=location.pathname,c=new AbortController(),t={};"
    "var u='/api/start?'+new URLSearchParams({width:String(w),height:String(h),path:p});"
    "var a=fetch(u,{cache:'no-cache',signal:c.signal});"
    "try{var k=JSON.parse(localStorage.getItem('quorvel.sharedTexts'))||[];for(var i=0;i<k.length&&i<16;i++)"
    "if(/^[0-9a-f]{32}$/.test(k[i])&&!t[k[i]])t[k[i]]=fetch('/client/page/'+k[i],{credentials:'same-origin'});}catch(e){}"
    "a=a.then(function(r){return r.text().then(function(x){"
    "var m,e=/\"sharedText\":\"([0-9a-f]{32})\"/g;"
    "if(r.ok)while((m=e.exec(x)))if(!t[m[1]])t[m[1]]=fetch('/client/page/'+m[1],{credentials:'same-origin'});"
    "return{status:r.status,json:function(){return new Promise(function(y){y(JSON.parse(x))})}};});});"
    "a.catch(function(){});"
    "var d=document.documentElement,s=setTimeout(function(){d.classList.remove('q-starting')},1000);"
    "d.classList.add('q-starting');"
    "window.quorvelEarlyStart={url:u,answer:a,abort:c,texts:t,shown:s};"
    "}catch(e){}try{new Worker('/client/workers/locale.js')}catch(e){}})();</script>\n";

}  // namespace

std::string loaderPage(const TWebServerModule& module) { return loaderPage(module, PageSlots{}); }

std::string loaderPage(const TWebServerModule& module, const PageSlots& slots) {
  std::string background = colorToCss(module.BGColor);
  std::string lang = slots.lang.empty() ? std::string() : " lang=\"" + htmlEscape(slots.lang) + "\"";
  const std::string& title = slots.title.empty() ? module.Title : slots.title;
  // The site's content stands in its own element, which the runtime removes once it has
  // drawn the page.
  std::string content = slots.body.empty() ? std::string() : "<div id=\"quorvel-page\">" + slots.body + "</div>\n";
  // The runtime is a module: it runs after the page is parsed, and holds nothing up.
  return "<!DOCTYPE html>\n"
         "<html" + lang + ">\n<head>\n"
         "<meta charset=\"" + htmlEscape(module.CharSet) + "\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
         kEarlyStart +
         "<title>" + htmlEscape(title) + "</title>\n" + slots.head +
         "<style>html,body{margin:0;padding:0;height:100%;background:" + background + ";}"
         "#quorvel-loading{font:14px system-ui,sans-serif;color:#ffffff;padding:16px;}"
         "html.q-starting #quorvel-page{display:none}</style>\n"
         "<link rel=\"stylesheet\" href=\"/client/runtime.css\">\n"
         "<link rel=\"stylesheet\" href=\"/client/narrow.css\">\n"
         "<script id=\"quorvel-config\" type=\"application/json\">" + configText(module) + "</script>\n"
         "<script type=\"module\" src=\"/client/main.js\"></script>\n" + modulePreloads(module) +
         "</head>\n"
         "<body style=\"background:" + background + "\">\n" + content +
         "<div id=\"quorvel-loading\">" + htmlEscape(module.LoadingMessage) + "</div>\n"
         "</body>\n</html>\n";
}

}  // namespace web
