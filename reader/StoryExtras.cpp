// What follows the article on the story page and in the story panel: sharing, related
// stories, the search field, and printing the article alone from the running page.

#include "reader/ListPages.h"
#include "reader/Pages.h"
#include "reader/Templates.h"
#include "web/Url.h"

namespace reader {

std::string shareHtml(const Setup& setup, const Story& story, bool script) {
  const std::string url = absoluteUrl(setup, storyPath(story.id));
  std::string html = "<div class=\"reader-share\" role=\"group\" aria-label=\"Share this story\" data-url=\"" +
                     xmlText(url) + "\" data-title=\"" + xmlText(story.title) + "\">\n<a href=\"mailto:?subject=" +
                     xmlText(web::percentEncode(story.title)) + "&amp;body=" + xmlText(web::percentEncode(url)) +
                     "\">Mail</a>\n";
  if (!script) return html + "</div>\n";
  // Copying needs the clipboard, the share sheet a browser that has one: both only with a script.
  return html +
         "<button type=\"button\" class=\"reader-share-copy\">Copy link</button>\n"
         "<button type=\"button\" class=\"reader-share-native\" hidden>Share\u2026</button>\n</div>\n"
         "<script>(function () {\n"
         "  var s = document.currentScript, box = s && s.previousElementSibling;\n"
         "  if (!box || !box.classList.contains('reader-share')) return;\n"
         "  var url = box.getAttribute('data-url'), title = box.getAttribute('data-title');\n"
         "  var copy = box.querySelector('.reader-share-copy'), share = box.querySelector('.reader-share-native');\n"
         "  copy.onclick = function () {\n"
         "    if (!navigator.clipboard) { copy.textContent = 'Copy the address bar'; return; }\n"
         "    navigator.clipboard.writeText(url).then(function () { copy.textContent = 'Link copied'; },\n"
         "      function () { copy.textContent = 'Copy the address bar'; });\n"
         "  };\n"
         "  if (navigator.share) {\n"
         "    share.hidden = false;\n"
         "    share.onclick = function () { navigator.share({ title: title, url: url }).catch(function () {}); };\n"
         "  }\n"
         "})();</script>\n";
}

std::string relatedHtml(const std::vector<Story>& related) {
  if (related.empty()) return "";
  std::string html = "<section class=\"reader-related\" aria-labelledby=\"reader-related\">\n"
                     "<h2 id=\"reader-related\">Related stories</h2>\n<ul>\n";
  for (const Story& s : related)
    html += "<li><a href=\"" + storyPath(s.id) + "\">" + xmlText(s.title) + "</a></li>\n";
  return html + "</ul>\n</section>\n";
}

std::string searchFormHtml(const std::string& fieldId) {
  return render("searchform", mstch::map{{"searchId", fieldId}, {"maxQuery", static_cast<int>(kMaxSearchLength)}});
}

// The running page draws in fixed, clipped boxes that print cut off; while printing, a copy
// of the article stands alone in the document instead.
std::string printScript() {
  return "<script>(function () {\n"
         "  if (window.courierPrintReady) return;\n"
         "  window.courierPrintReady = true;\n"
         "  window.addEventListener('beforeprint', function () {\n"
         "    var panel = document.querySelector('[data-control=\"MainForm.storyFrame\"] .reader-page');\n"
         "    if (!panel || !panel.getClientRects().length) return;\n"
         "    var copy = panel.cloneNode(true);\n"
         "    copy.classList.add('reader-print');\n"
         "    document.body.appendChild(copy);\n"
         "    document.body.classList.add('reader-printing');\n"
         "  });\n"
         "  window.addEventListener('afterprint', function () {\n"
         "    document.querySelectorAll('.reader-print').forEach(function (e) { e.remove(); });\n"
         "    document.body.classList.remove('reader-printing');\n"
         "  });\n"
         "})();</script>";
}

}  // namespace reader
