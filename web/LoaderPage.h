#pragma once
// The page a browser gets at `GET /` (and at the site's own paths): title, background, "Loading...", jQuery, the
// browser runtime (web/client/main.js, a module that imports the others) and the config
// block the runtime reads once per page load: the module's texts and the table of
// property defaults. Only per-session values travel later, in /api/start and events.

#include <string>

namespace web {

class TWebServerModule;
struct PageSlots;

std::string loaderPage(const TWebServerModule& module);
// The same with the site's language, title, head elements and readable content.
std::string loaderPage(const TWebServerModule& module, const PageSlots& slots);

}  // namespace web
